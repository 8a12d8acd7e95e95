// Decodes one of decode_bench's messages COUNT times, and nothing else: a steady workload for
// instruction counts, which unlike timings repeat exactly on a busy machine.
//   valgrind --tool=callgrind --toggle-collect='*parse_server_message*'
//            build-rel/bench/decode_profile alert_frame 1000
//   (--toggle-collect='*parse_evaluated_alert*' for the bodies)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode_messages.hpp"
#include "quillmore_common/evaluated_alert.hpp"
#include "tallyglass_core/server_message.hpp"

int main(int argc, char** argv) {
  std::string_view which = argc > 1 ? argv[1] : "alert_frame";
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  std::string bytes;
  bool frame = true;
  if (which == "alert_frame") {
    bytes = decode_messages::alert_frame();
  } else if (which == "news_frame") {
    bytes = decode_messages::news_frame();
  } else if (which == "evaluated_alert") {
    bytes = decode_messages::evaluated_body();
    frame = false;
  } else if (which == "evaluated_alert_unknown_keys") {
    bytes = decode_messages::evaluated_body_with_unknown_keys();
    frame = false;
  } else {
    std::fprintf(stderr, "decode_profile: unknown message %.*s\n", static_cast<int>(which.size()),
                 which.data());
    return 2;
  }
  int decoded = 0;
  for (int i = 0; i < count; ++i) {
    decoded += frame ? tallyglass_core::parse_server_message(bytes).has_value()
                     : quillmore_common::parse_evaluated_alert(bytes).has_value();
  }
  std::printf("%d of %d decoded\n", decoded, count);
  return decoded == count ? 0 : 1;
}
