// Must not compile: a merged record whose part has a field read by a codec that does not say
// whether it reads alike from the text and buffered. The build stops rather than leaving the
// record on the slow road unnoticed. (The container's own field needs no say, and has none.)
#include <string_view>
#include <tuple>

#include "quillmore_common/json/record.hpp"

namespace json = quillmore_common::json;

namespace {

struct Silent {
  using type = int;
  static bool from_text(json::Reader& r, int&) { return r.skip_value(); }
  static bool from_value(json::Reader&, const json::Value&, int&) { return true; }
};

struct Part {
  int n = 0;
};
struct Whole {
  int own = 0;
  Part part;
};

}  // namespace

template <>
struct json::Record<Part> {
  static constexpr std::string_view expecting = "struct Part";
  static constexpr auto fields = std::tuple{field<&Part::n, Silent>("n")};
};

template <>
struct json::Record<Whole> {
  static constexpr std::string_view expecting = "struct Whole";
  static constexpr auto fields = std::tuple{field<&Whole::own, Silent>("own")};
  static constexpr auto merged = json::merged<&Whole::part>();
};

bool read_whole() {
  return json::parse_document<Whole>(R"({"own": 1, "n": 2})").has_value();
}
