#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into corpus/<target>/.

The seeds are valid inputs and a few edge cases; libFuzzer grows the corpus
from them. Reproducers of fixed crashes are kept next to them under names
starting with "crash-" and are never regenerated here.
Run from anywhere: python3 fuzz/make-seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def packet(address, command, payload=b""):
    plain = bytes([address, command, len(payload)]) + payload
    plain += struct.pack("<H", crc16(plain))
    out = bytearray([0xF9])
    for b in plain:
        if b in (0xF9, 0xFA, 0xFB):
            out += bytes([0xFB, b ^ 0x20])
        else:
            out.append(b)
    out.append(0xFA)
    return bytes(out)


def frame(address, command, payload=b""):
    return bytes([address, command, len(payload)]) + payload


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


f32 = lambda *v: struct.pack("<%df" % len(v), *v)

# Framing: line bytes as the RS485 link receives them.
ok = packet(3, 9, b"1.3.0")
write("fuzz_framing", "one-packet", ok)
write("fuzz_framing", "two-packets", ok + packet(4, 6, b"ZK5TDM1"))
write("fuzz_framing", "empty-payload", packet(3, 6))
write("fuzz_framing", "escaped-markers", packet(0xF9, 0xFA, bytes([0xFB, 0xF9, 0xFA, 0x00])))
write("fuzz_framing", "noise-then-packet", b"\x00\xfa\x41\xfb" + ok)
write("fuzz_framing", "bad-checksum", ok[:-2] + bytes([ok[-2] ^ 1]) + ok[-1:])
write("fuzz_framing", "cut-by-start", ok[:5] + ok)
write("fuzz_framing", "bad-escape", b"\xf9\x03\x09\x01\xfb\x41\x00\x00\xfa")
write("fuzz_framing", "longest", packet(0xFA, 0xFB, bytes([0xF9]) * 255))
write("fuzz_framing", "overflow", b"\xf9" + b"\x01" * 600 + b"\xfa" + ok)

# Codec: payloads.
for name, data in {
    "empty": b"",
    "float-one": f32(1.0),
    "float-half": b"\x00\x00",
    "float-surplus": f32(1.0) + b"\x11\x22",
    "uint-256": b"\x00\x01",
    "byte-ff": b"\xff",
    "bool-two": b"\x02",
    "pair": f32(1.5, -2.25),
    "record-flags": f32(1, 2, 3, 4, 5, 6) + b"\x07\xaa\xbb\xcc",
    "record-60": bytes(range(60)),
    "nan-inf": b"\x00\x00\xc0\x7f\x00\x00\x80\x7f",
    "text-nul": b"ZK5\x00SDM0\xff\xfe",
    "frame-max": bytes(range(255)),
}.items():
    write("fuzz_codec", name, data)

# zk-sim relay: piece size byte, then the client's stream (default bus 0..7).
relay = {
    "firmware-of-3": bytes([15]) + frame(3, 9),
    "every-identity": bytes([0]) + b"".join(frame(a, c) for a in range(8) for c in (5, 6, 7, 8, 9, 10)),
    "write-then-read": bytes([2]) + frame(1, 30, f32(1, 2, 3, 4) + b"\x05\x00\x00\x00") + frame(1, 29),
    "no-module": bytes([15]) + frame(200, 9),
    "half-frame": bytes([0]) + frame(3, 9) + b"\x03\x09\x05ab",
    "temp-table": bytes([7]) + frame(3, 40, b"\x00\x64") + frame(4, 40, b"\x03\x60\x20"),
    "temp-m1-channels": bytes([3]) + frame(4, 17, b"\xff") + frame(4, 17, b"\x07") + frame(4, 43, b"\x31"),
    "status-bits": bytes([15]) + b"".join(frame(1, c, b"\x01") for c in range(23, 29)),
    "long-text": bytes([15]) + frame(1, 255, b"x" * 255) + frame(1, 10),
}
for name, data in relay.items():
    write("fuzz_sim_relay", name, data)

# zk-sim module specs (--module).
for name, text in {
    "plain": "3:sspd-m0",
    "texts": "1:sspd-m0:description=Detector A,dataValue0=11.2",
    "escaped-comma": "2:common:description=left\\, upper,type=ZK5",
    "relays": "4:temp-m1:relays=0x03,channelValue0=4.2/4.3/4.4/290",
    "faults": "5:heater-m0:loss=0.5,delay=3,split,misaddress=0.1,drop-after=2",
    "udid": "6:sis-bias-m0:udid=0102030405060708090a0b0c",
    "hex-address": "0x07:sis-cl-m0",
    "bad-kind": "3:nothing",
    "bad-address": "300:common",
    "no-kind": "17",
}.items():
    write("fuzz_sim_modulespec", name, text.encode())

# zk-sim bus files (--bus).
write("fuzz_sim_busfile", "bench", b"# bench 2\n1:sspd-m0:description=Detector A,dataValue0=11.2\n"
      b"2:sspd-m0:description=Detector B,loss=0.05\n4:temp-m1:relays=0x00,channelValue0=4.2/4.3/4.4/290\n")
write("fuzz_sim_busfile", "empty", b"")
write("fuzz_sim_busfile", "comments-only", b"# nothing\n   \n#\n")
write("fuzz_sim_busfile", "twice", b"3:temp-m0\n3:temp-m1\n")
write("fuzz_sim_busfile", "crlf-utf8", "1:common:description=Kühler # ok\r\n2:heater-m0\r\n".encode())

# TCP link end to end: piece size, send at emission k, then relay frames.
two = frame(3, 9, b"1.3.0") + frame(3, 6, b"ZK5")
for name, data in {
    "two-frames": bytes([63, 0]) + two,
    "split-header": bytes([1, 0]) + two,
    "zero-length": bytes([63, 0]) + frame(1, 2) + frame(1, 3),
    "send-in-first": bytes([63, 1]) + two + frame(5, 5, bytes(12)),
    "send-in-second": bytes([4, 2]) + two + frame(5, 5, bytes(12)),
    "longest": bytes([31, 0]) + frame(7, 7, bytes(range(255))),
    "unfinished": bytes([63, 0]) + two + b"\x01\x02\xff",
}.items():
    write("fuzz_tcp_socket", name, data)

# TCP reassembly in memory: piece size, k, action (0 send, 1 wait, 2 delete), stream.
three = two + frame(5, 5, bytes(12))
for name, data in {
    "whole": bytes([63, 0, 0]) + three,
    "bytewise": bytes([0, 0, 0]) + three,
    "send-in-first": bytes([63, 1, 0]) + three,
    "wait-in-first": bytes([2, 1, 1]) + three,
    "delete-in-second": bytes([63, 2, 2]) + three,
    "zero-length": bytes([1, 0, 0]) + frame(1, 2) + frame(1, 3),
    "longest": bytes([17, 0, 0]) + frame(7, 7, bytes(range(255))),
    "unfinished": bytes([63, 0, 0]) + two + b"\x01\x02\xff",
}.items():
    write("fuzz_tcp_receive", name, data)

# RS485 receive in memory: piece size, k, action, line bytes.
line = packet(3, 9, b"1.3.0") + b"\x00\x41" + packet(4, 6, b"ZK5TDM1") + packet(0xF9, 0xFA, b"\xfb\xf9")
for name, data in {
    "whole": bytes([63, 0, 0]) + line,
    "bytewise": bytes([0, 0, 0]) + line,
    "send-in-first": bytes([63, 1, 0]) + line,
    "wait-in-first": bytes([3, 1, 1]) + line,
    "delete-in-second": bytes([63, 2, 2]) + line,
    "bad-checksum": bytes([63, 0, 0]) + ok[:-2] + bytes([ok[-2] ^ 1]) + ok[-1:] + ok,
    "cut-by-start": bytes([5, 0, 0]) + ok[:4] + ok,
    "longest": bytes([40, 0, 0]) + packet(0xFA, 0xFB, bytes([0xF9]) * 255),
}.items():
    write("fuzz_rs485_receive", name, data)

# Loader answers: limits (bit 7 wait for device, resets, block errors,
# restarts), image size (2 bytes), step range byte, then answers as length +
# bytes.
def answers(*items):
    return b"".join(bytes([len(a)]) + a for a in items)


def loader(limits, size, rng, *items):
    return bytes([limits]) + struct.pack(">H", size) + bytes([rng]) + answers(*items)


write("fuzz_loader_answers", "load-ok", loader(0x15, 300, 0, b"Ok", b"ZK5 loader 2.1", b"Ok", b"Ok",
                                               b"Ok", b"Ok", b"Ok", b"Ok"))
write("fuzz_loader_answers", "load-empty-image", loader(0x15, 0, 0, b"Ok", b"info", b"Ok", b"Ok", b"Ok"))
write("fuzz_loader_answers", "no-answer", loader(0x15, 200, 0))
write("fuzz_loader_answers", "block-errors", loader(0x3F, 300, 0, b"Ok", b"G", b"Er", b"Ok", b"Ok", b"Er",
                                                    b"Er", b"Ok", b"Er", b"Er", b"Er", b"Er", b"Ok"))
write("fuzz_loader_answers", "long-answers", loader(0x15, 129, 0, b"Okay", b"x" * 200, b"Ok\n", b"O",
                                                    b"OkOk", b"Ok"))
write("fuzz_loader_answers", "wait-for-device", loader(0x95, 1, 0, b"", b"", b"No", b"Ok", b"info", b"Ok",
                                                       b"Ok", b"Ok", b"Ok"))
write("fuzz_loader_answers", "one-step", loader(0x15, 10, 0xF9, b"info text"))

# zk-web's requests: the first byte is the size of the pieces the bytes
# arrive in, less one; then requests as a browser or a script sends them.
def http(method, path, body=b"", headers=()):
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:9880\r\n".encode()
    for header in headers:
        head += header.encode() + b"\r\n"
    if body:
        head += b"Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


for name, data in {
    "get": b"\xff" + http("GET", "/api/units"),
    "history": b"\x07" + http("GET", "/api/history?unit=u&address=3&name=channelValue0%5B2%5D&from=1&to=2"),
    "write-in-pieces": b"\x02" + http("POST", "/api/write", b'{"unit":"u","address":3,"name":"dataValue2","value":7.5}',
                                      ("Authorization: Bearer abc", "Origin: http://127.0.0.1:9880")),
    "write-list": b"\xff" + http("POST", "/api/write", b'{"unit":"u","address":4,"name":"relays","value":[true,null]}'),
    "write-element": b"\xff" + http("POST", "/api/write", b'{"unit":"u","address":4,"name":"relays[1]","value":"on"}'),
    "recycle": b"\xff" + http("POST", "/api/recycle", b'{"unit":"u","address":4,"action":"start","heatingMs":1000,'
                                                      b'"thermalizationMs":0,"coolingMs":5}'),
    "relay-off": b"\xff" + http("POST", "/api/relay-off", b'{"unit":"u","address":4,"relay":1,"ms":5}'),
    "pipelined": b"\xff" + http("GET", "/") + b"GET /b?x=%20 HTTP/1.0\r\n\r\n",
    "traversal": b"\x00" + http("GET", "/javascript/dygraphs/%2e%2e/x"),
    "continue": b"\xff" + http("POST", "/api/write", b'{"unit":"u","address":1,"name":"a","value":1}', ("Expect: 100-continue",)),
    "chunked": b"\xff" + http("POST", "/api/write", headers=("Transfer-Encoding: chunked",)) + b"5\r\nhello\r\n0\r\n\r\n",
}.items():
    write("fuzz_web_request", name, data)
# The unit description: the README's example, a skeleton as zk-scan writes
# it, and files refused for each reason.
unit_seeds = {
    "example": """unit: Cryostat 1
modules:
  3:
    kind: TEMP-M0
    label: Sample stage
    values:
      dataValue0: {label: Stage 1, unit: K, format: "%.3f", warning: [null, 4.3], alarm: [null, 4.5]}
      dataValue2: {label: Heater setpoint, unit: K, range: [0, 10]}
  4:
    values:
      "channelValue0[0]": {label: 4K plate, unit: K}
""",
    "skeleton": """# started by zk-scan --describe
unit: ""
modules:
  4:
    kind: TEMP-M1  # Temperature M1, firmware 2.4.1
    label: ""
    values:
      "channelValue0[0]": {label: "", unit: ""}  # measured, read-only list of floats, one per channel
      "channelValue0[1]": {label: "", unit: ""}
      "channelSettingValue0": {label: "", unit: "", range: [null, null]}
      "relays[1]": {label: "", unit: ""}
  0:
    kind: COMMON
    label: ""
    values: {}
""",
    "block-style": """unit: 'Dilution fridge'
modules:
  1:
    kind: sspd-m0
    values:
      dataValue0:
        label: Bias
        unit: uA
        format: "%8.3e"
        range: [-20, 20]
        alarm: [~, 15.5]
      status: {format: "0x%02X"}
""",
    "empty": "",
    "null-modules": "unit: ~\nmodules:\n",
    "unknown-key": "modules:\n  3:\n    values:\n      dataValue0: {colour: red}\n",
    "unknown-property": "modules:\n  3:\n    kind: TEMP-M0\n    values:\n      dataValue9: {unit: K}\n",
    "low-above-high": "modules:\n  3:\n    values:\n      dataValue2: {range: [10, 0]}\n",
    "not-yaml": "modules: {3: [\n",
    "bad-address": "modules:\n  32: {}\n  -1: {}\n",
    "bad-format": "modules:\n  5:\n    values:\n      dataValue: {format: \"%s %n\"}\n",
    "two-documents": "unit: a\n---\nunit: b\n",
    "anchors": "modules:\n  1: &m {label: A, values: {dataValue0: &v {unit: K}}}\n  2: *m\n",
}
for name, text in unit_seeds.items():
    write("fuzz_unit_description", name, text.encode())
