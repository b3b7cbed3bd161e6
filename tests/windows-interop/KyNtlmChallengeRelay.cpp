#include "KyNtlmChallengeRelay.h"

#include <unistd.h>

#include <cstdlib>

namespace kytest {

namespace {

// Arguments: the file to write its port to, squid's port.
constexpr const char* kRelayScript = R"(import base64, os, re, socket, struct, sys, threading
KEY = b'Proxy-Authenticate: NTLM '
LINE = re.compile(rb'Proxy-Authenticate: NTLM ([A-Za-z0-9+/=]+)\r\n')
OPENED = re.compile(rb'HTTP/1\.[01] 2[0-9][0-9][^\r\n]*\r\n(?:[^\r\n]+\r\n)*\r\n')
def well_formed(match):
    m = base64.b64decode(match.group(1))
    flags = (struct.unpack('<I', m[20:24])[0] & ~0x02000000) | 0x00800000
    name = 'WORKGROUP'.encode('utf-16-le')
    info = struct.pack('<HH', 2, len(name)) + name + b'\0\0\0\0'
    out = m[:12] + struct.pack('<HHI', len(name), len(name), 48) + struct.pack('<I', flags)
    out += m[24:32] + b'\0' * 8 + struct.pack('<HHI', len(info), len(info), 48 + len(name))
    return KEY + base64.b64encode(out + name + info) + b'\r\n'
def pump(source, sink, rewrite):
    held = b''
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if rewrite:
                data = held + data
                held = b''
                opened = OPENED.search(data)
                if opened:
                    # After a 2xx header come a tunnel's bytes or a body: as they are.
                    end = opened.end()
                    data = LINE.sub(well_formed, data[:end]) + data[end:]
                    rewrite = False
                else:
                    start = data.rfind(b'\n') + 1
                    tail = data[start:]
                    if tail and (KEY.startswith(tail) or tail.startswith(KEY)):
                        data, held = data[:start], tail
                    data = LINE.sub(well_formed, data)
            sink.sendall(data)
        sink.sendall(held)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client, port):
    upstream = socket.create_connection(('127.0.0.1', port))
    threading.Thread(target=pump, args=(client, upstream, False), daemon=True).start()
    pump(upstream, client, True)
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
with open(sys.argv[1] + '.new', 'w') as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + '.new', sys.argv[1])
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client, int(sys.argv[2])), daemon=True).start()
)";
// How long the relay may take to report its port.
constexpr int kRelayStartSeconds = 20;

} // namespace

bool KyNtlmChallengeRelay::start(int squidPort, std::string* why) {
    const std::string python = findProgram("python3");
    if (python.empty() || !folder.ok() || !folder.writeFile("relay.py", kRelayScript)) {
        *why = "cannot set up the challenge relay (python3 missing?)";
        return false;
    }
    const std::string portFile = folder.file("port");
    if (!process.spawn({python, folder.file("relay.py"), portFile, std::to_string(squidPort)},
                       folder.path(), folder.file("relay.log"), {}, why)) {
        return false;
    }
    for (int i = 0; i < kRelayStartSeconds * 10 && listenPort == 0; ++i) {
        ::usleep(100 * 1000);
        listenPort = std::atoi(folder.readFile("port").c_str());
    }
    if (listenPort == 0) {
        *why = "the challenge relay did not start: " + folder.readFile("relay.log");
    }
    return listenPort != 0;
}

} // namespace kytest
