# The files of the Schannel tests under Wine, made on the Linux side before
# they run (a Windows program under Wine can start openssl, but cannot wait
# for it to end): throw-away certificates of the openssl command line, and
# bodies around the size of a record for `openssl s_server -WWW` to serve.
#
#   cmake -DKY_DIR=folder -DKY_OPENSSL=/usr/bin/openssl -P KyTlsFiles.cmake
#
# The certificates are those of tests/support/KyTestCertificates.cpp:
#   good.pem        IP:127.0.0.1, DNS:localhost, signed by ca.pem
#   expired.pem     the same, past its end
#   other-name.pem  DNS:other.example, signed by ca.pem
#   unknown-ca.pem  IP:127.0.0.1, DNS:localhost, signed by a CA nobody trusts
# all with the key server.key.
cmake_minimum_required(VERSION 3.20)
foreach(required KY_DIR KY_OPENSSL)
  if(NOT ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${KY_DIR})
file(MAKE_DIRECTORY ${KY_DIR})

function(openssl)
  execute_process(COMMAND ${KY_OPENSSL} ${ARGN} WORKING_DIRECTORY ${KY_DIR}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE complaints)
  if(status)
    message(FATAL_ERROR "openssl ${ARGN}: ${status}\n${complaints}")
  endif()
endfunction()

foreach(ca ca stranger-ca)
  openssl(req -x509 -newkey rsa:2048 -nodes -keyout ${ca}.key -out ${ca}.pem -days 30
    -subj /CN=kytest-${ca})
endforeach()
openssl(req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=kytest-server)
file(WRITE ${KY_DIR}/loopback.ext "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
file(WRITE ${KY_DIR}/other.ext "subjectAltName=DNS:other.example\n")
foreach(certificate "good;ca;30;loopback" "expired;ca;-1;loopback" "other-name;ca;30;other"
             "unknown-ca;stranger-ca;30;loopback")
  list(GET certificate 0 name)
  list(GET certificate 1 ca)
  list(GET certificate 2 days)
  list(GET certificate 3 names)
  openssl(x509 -req -in server.csr -CA ${ca}.pem -CAkey ${ca}.key -CAcreateserial -days ${days}
    -extfile ${names}.ext -out ${name}.pem)
endforeach()

foreach(size 0 1 16383 16384 16385 1048583)
  if(size EQUAL 0)
    file(WRITE ${KY_DIR}/t0.bin "")
  else()
    openssl(rand -out t${size}.bin ${size})
  endif()
endforeach()
