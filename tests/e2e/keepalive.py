"""A WebSocket server over TLS, for the benchmarks' idle pages and the
end-to-end tests: it answers each text message with "pong", as a
softphone's signalling server answers its keepalive, and does nothing else.

Only what the idle page uses: text messages, ping, close; no fragments,
no extensions.
"""

import base64
import hashlib
import socket
import ssl
import struct
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, CLOSE, PING, PONG = 0x1, 0x8, 0x9, 0xA


def _read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def _send(connection, opcode, payload=b""):
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) < 1 << 16:
        head += bytes([126]) + struct.pack("!H", len(payload))
    else:
        head += bytes([127]) + struct.pack("!Q", len(payload))
    connection.sendall(head + payload)


def _handshake(connection):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = connection.recv(4096)
        if not chunk:
            raise ConnectionError("closed")
        request += chunk
    key = None
    for line in request.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    if key is None:
        connection.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        raise ConnectionError("not a WebSocket")
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def _serve_connection(connection, counts):
    with connection:
        try:
            _handshake(connection)
            counts["connections"] += 1
            while True:
                first, second = _read_exactly(connection, 2)
                opcode, length = first & 0x0F, second & 0x7F
                if length == 126:
                    length = struct.unpack("!H", _read_exactly(connection, 2))[0]
                elif length == 127:
                    length = struct.unpack("!Q", _read_exactly(connection, 8))[0]
                mask = _read_exactly(connection, 4) if second & 0x80 else b"\0\0\0\0"
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(_read_exactly(connection, length)))
                if opcode == TEXT:
                    counts["messages"] += 1
                    _send(connection, TEXT, b"pong")
                elif opcode == PING:
                    _send(connection, PONG, payload)
                elif opcode == CLOSE:
                    _send(connection, CLOSE, payload[:2])
                    return
        except (ConnectionError, OSError, ssl.SSLError):
            return


class KeepaliveServer:
    """Listens on port (in the bed's namespaces) with the bed's certificate."""

    def __init__(self, port, certificate, key):
        self.counts = {"connections": 0, "messages": 0}
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(certificate, key)
        self._listener = socket.create_server(("127.0.0.1", port))
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                raw, _ = self._listener.accept()
            except OSError:
                return
            try:
                connection = self._tls.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            threading.Thread(target=_serve_connection, args=(connection, self.counts), daemon=True).start()

    def stop(self):
        self._listener.close()
