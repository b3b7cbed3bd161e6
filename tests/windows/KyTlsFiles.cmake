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
# and those of the purpose, name and revocation cases:
#   client-only.pem as good.pem, for client authentication only
#   cn-only.pem     CN=localhost and no subjectAltName, signed by ca.pem
#   listed.pem      as good.pem, with a CRL of ca.pem that does not list it
#   revoked.pem     as good.pem, with a CRL of ca.pem that lists it
#   revoked-strict.pem the same again, for the strict case
# all with the key server.key. The CRLs are DER files, named by a file: URL
# on Wine's drive Z:.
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

# Wine keeps the revocation status and the CRLs it learnt in the prefix, and
# finds a CRL by its issuer's name: each run has CAs and CRL addresses of its
# own.
string(RANDOM LENGTH 16 ALPHABET 0123456789abcdef run)
foreach(ca ca stranger-ca)
  openssl(req -x509 -newkey rsa:2048 -nodes -keyout ${ca}.key -out ${ca}.pem -days 30
    -subj /CN=kytest-${ca}-${run})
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

openssl(req -new -key server.key -out cn-only.csr -subj /CN=localhost)
file(WRITE ${KY_DIR}/client-only.ext
  "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=clientAuth\n")
file(WRITE ${KY_DIR}/cn-only.ext "basicConstraints=CA:FALSE\n")
foreach(name listed revoked revoked-strict)
  file(WRITE ${KY_DIR}/${name}.ext "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
    "crlDistributionPoints=URI:file:///Z:${KY_DIR}/${name}-${run}.crl\n")
endforeach()
foreach(certificate "client-only;server;client-only" "cn-only;cn-only;cn-only"
             "listed;server;listed" "revoked;server;revoked"
             "revoked-strict;server;revoked-strict")
  list(GET certificate 0 name)
  list(GET certificate 1 request)
  list(GET certificate 2 names)
  # Serial numbers far apart: with neighbouring ones, Wine's revocation
  # cache gave one certificate the status of another.
  string(RANDOM LENGTH 15 ALPHABET 0123456789abcdef serial)
  openssl(x509 -req -in ${request}.csr -CA ca.pem -CAkey ca.key -set_serial 0x1${serial} -days 30
    -extfile ${names}.ext -out ${name}.pem)
endforeach()
# The CRL, from the records of a minimal `openssl ca`.
file(WRITE ${KY_DIR}/index.txt "")
file(WRITE ${KY_DIR}/crl.cnf "[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\n"
  "default_md = sha256\ndefault_crl_days = 30\n")
foreach(name revoked revoked-strict)
  openssl(ca -config crl.cnf -keyfile ca.key -cert ca.pem -revoke ${name}.pem)
endforeach()
openssl(ca -config crl.cnf -keyfile ca.key -cert ca.pem -gencrl -out ca-crl.pem)
foreach(name listed revoked revoked-strict)
  openssl(crl -in ca-crl.pem -outform DER -out ${name}-${run}.crl)
endforeach()

foreach(size 0 1 16383 16384 16385 1048583)
  if(size EQUAL 0)
    file(WRITE ${KY_DIR}/t0.bin "")
  else()
    openssl(rand -out t${size}.bin ${size})
  endif()
endforeach()
