"""A peer that speaks plain text first and TLS after "STARTTLS": it answers
"GO", runs the TLS handshake on the same connection and then echoes lines
in upper case. Arguments: certificate and key file. Prints "ready <port>"."""
import socket
import ssl
import sys
import threading

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
print("ready %d" % listener.getsockname()[1], flush=True)


def serve(conn):
    with conn:
        line = b""
        while not line.endswith(b"\n"):
            chunk = conn.recv(1)
            if not chunk:
                return
            line += chunk
        if line.strip() != b"STARTTLS":
            return
        conn.sendall(b"GO\n")
        tls = context.wrap_socket(conn, server_side=True)
        while True:
            data = tls.recv(4096)
            if not data:
                return
            tls.sendall(data.upper())


while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
