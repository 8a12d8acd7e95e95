# Writes a C++ source that holds the certificates of the directory INPUT_DIR (one PEM certificate
# per *.crt file, taken in name order) as one string: the WebSocket client's fixed set of trusted
# roots, frozen at build time. Run with cmake -DINPUT_DIR=... -DOUTPUT=... -P.
file(GLOB files "${INPUT_DIR}/*.crt")
list(SORT files)
set(pem "")
set(count 0)
foreach(f IN LISTS files)
  file(READ "${f}" cert)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----" begins "${cert}")
  list(LENGTH begins n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${f}: ${n} certificates, expected one")
  endif()
  string(APPEND pem "${cert}")
  if(NOT cert MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "no certificates in ${INPUT_DIR}")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from ${INPUT_DIR} (${count} certificates). Do not edit.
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
