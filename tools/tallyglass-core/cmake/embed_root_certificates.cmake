# Writes a C++ source that holds the PEM bundle INPUT as one string: the WebSocket client's fixed
# set of trusted roots, frozen at build time. Run with cmake -DINPUT=... -DOUTPUT=... -P.
file(READ "${INPUT}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" certs "${pem}")
list(LENGTH certs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${INPUT}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT} (${count} certificates). Do not edit.
#include \"ws_consumer/root_certificates.hpp\"

namespace tallyglass_core::ws {

std::string_view builtin_root_certificates() {
  static constexpr char pem[] = R\"pem(${pem})pem\";
  return {pem, sizeof pem - 1};
}

int builtin_root_certificate_count() { return ${count}; }

}  // namespace tallyglass_core::ws
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
