"""The server's own certificates: a private CA and a certificate for
localhost, 127.0.0.1 and ::1, made once in the data folder."""

import os
import ssl
import subprocess
from pathlib import Path

SERVER_NAMES = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"


def _openssl(args, cwd):
    subprocess.run(["openssl"] + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=60)


def ensure_certificates(folder):
    """Paths (ca.pem, server.pem, server.key); made when missing."""
    folder = Path(folder)
    ca, cert, key = folder / "ca.pem", folder / "server.pem", folder / "server.key"
    if ca.exists() and cert.exists() and key.exists():
        return ca, cert, key
    folder.mkdir(parents=True, exist_ok=True)
    old = os.umask(0o077)  # the keys are for the server's user alone
    try:
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _openssl(["req", "-x509", "-new"] + ec + ["-keyout", "ca.key", "-out", "ca.pem.tmp", "-days", "3650",
                  "-subj", "/CN=Quellbeck local server CA",
                  "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
        (folder / "server.ext").write_text(
            SERVER_NAMES + "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
        _openssl(["req", "-new"] + ec + ["-keyout", "server.key.tmp", "-out", "server.csr", "-subj", "/CN=localhost"],
                 folder)
        _openssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem.tmp", "-CAkey", "ca.key", "-CAcreateserial",
                  "-days", "825", "-extfile", "server.ext", "-out", "server.pem.tmp"], folder)
    finally:
        os.umask(old)
    # The CA goes last: its presence means the set is whole.
    os.replace(folder / "server.key.tmp", key)
    os.replace(folder / "server.pem.tmp", cert)
    os.replace(folder / "ca.pem.tmp", ca)
    for leftover in ("server.csr", "server.ext", "ca.srl", "ca.pem.srl", "ca.pem.tmp.srl"):
        (folder / leftover).unlink(missing_ok=True)
    return ca, cert, key


def server_context(cert, key):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(cert, key)
    return tls
