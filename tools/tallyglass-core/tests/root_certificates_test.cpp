#include "ws_consumer/root_certificates.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tallyglass_core::ws {
namespace {

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Debian's Mozilla set and nothing else: an authority that only the build machine trusts (its
// merged bundle in /etc/ssl/certs holds those as well) is never trusted by the program.
TEST(BuiltinRootCertificates, AreExactlyTheMozillaSetThatDebianShips) {
  const std::string_view builtin = builtin_root_certificates();
  std::size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/usr/share/ca-certificates/mozilla")) {
    if (entry.path().extension() != ".crt") continue;
    ++files;
    std::ifstream in(entry.path());
    std::ostringstream pem;
    pem << in.rdbuf();
    EXPECT_NE(builtin.find(pem.str()), std::string_view::npos) << entry.path();
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(count_of(builtin, "-----BEGIN CERTIFICATE-----"), files);
  EXPECT_EQ(static_cast<std::size_t>(builtin_root_certificate_count()), files);
}

}  // namespace
}  // namespace tallyglass_core::ws
