#!/usr/bin/env python3
"""Simulated iOS devices for the device-link tests.

Listens on a unix socket in place of usbmuxd and speaks usbmuxd's plist
protocol, lockdownd, AFC and house_arrest, each device serving a local
folder as its media partition (and one folder per app container).

Control: one JSON object per line on standard input, one JSON reply per
line on standard output ({"ok": true, ...} or {"ok": false, "error": ...}).
The first line written is {"ready": true, ...} once the socket listens.
End of input ends the program.

Requests ("op"):
  attach   udid, root, [values], [domains], [apps], [devinfo], [password],
           [pair_record], [services], [product_id]   -> device_id
  detach   udid
  set_value udid, key, value, [domain]   (value null removes the key)
  password udid, on
  service  udid, name, on                (enable or disable a lockdown service)
  refuse   udid, on                      (connections to started services are refused)
  silent   udid, on                      (house_arrest closes without an answer)
  afc_fault udid, status, [operation], [path]   (operation name or "*"; the
           path is matched as the client sends it)
  read_fault udid, path, after, status   (reads fail once `after` bytes went out)
  read_stall udid, path, after           (reads get no answer once `after` bytes
           went out, until clear_faults or until the client drops the socket)
  vanish   udid, path, after             (device disappears mid-read)
  vanish_in_packet udid, path, after     (the data reply that crosses `after`
           announces its full length, carries only the bytes up to `after`,
           then the device disappears)
  throttle udid, delay_ms                (every file read is answered delay_ms
           later; 0 ends it)
  stall    udid, [path], [after], [on]   (a file read of path, or of any file,
           once `after` bytes of it went out gets no answer until the stall
           is lifted: "on": false, clear_faults or detach)
  stalled  udid                          -> held: file reads waiting unanswered
  file_info udid, path, info             (replaces what GET_FILE_INFO answers)
  listing  udid, path, names             (replaces what READ_DIR answers)
  devinfo  udid, info                    (replaces what GET_DEVINFO answers)
  house_arrest_error udid, text          (house_arrest answers this error text;
                                          null answers as usual)
  diagnostics udid, [gas_gauge], [sleep_status]  (what the diagnostics relay
           answers: the GasGauge dictionary, and the Status of a Sleep request)
  clear_faults udid
  log      udid                          -> log: lockdown requests seen
  afc_log  udid                          -> afc_log: [operation, path] of every
           AFC request seen
  listeners                              -> count of Listen connections
  devices                                -> udids present
  quit

Lockdown values are JSON values; {"$data": base64} is a data node,
{"$error": name} makes the request fail with that lockdown error and
{"$noreply": true} answers without a value.

As lockdownd does, StartService needs a session (StartSession on the same
connection first); without one it answers the error SessionInactive. The
diagnostics relay ("com.apple.mobile.diagnostics_relay") is served when it is
among the device's services; it is not by default.
"""

import argparse
import base64
import json
import os
import plistlib
import select
import shutil
import socket
import stat
import struct
import sys
import threading
import time

LOCKDOWN_PORT = 62078
BUID = "00000000-0000-4000-8000-53494D554C41"
HOST_ID = "5F0C6A3E-1B9D-4E57-9A61-53494D484F53"

AFC_MAGIC = b"CFA6LPAA"
AFC_STATUS = 0x01
AFC_DATA = 0x02
AFC_OPS = {
    0x03: "read_dir",
    0x07: "truncate",
    0x08: "remove_path",
    0x09: "make_dir",
    0x0A: "get_file_info",
    0x0B: "get_devinfo",
    0x0D: "file_open",
    0x0F: "file_read",
    0x10: "file_write",
    0x11: "file_seek",
    0x12: "file_tell",
    0x14: "file_close",
    0x15: "file_set_size",
    0x18: "rename_path",
    0x1B: "file_lock",
    0x1C: "make_link",
    0x1E: "set_file_mod_time",
    0x22: "remove_path_and_contents",
}
S_OK = 0
S_UNKNOWN = 1
S_UNKNOWN_PACKET = 6
S_INVALID_ARG = 7
S_NOT_FOUND = 8
S_IS_DIR = 9
S_PERM_DENIED = 10
S_EXISTS = 16
S_DIR_NOT_EMPTY = 33

DEFAULT_DEVINFO = {
    "Model": "iPhone5,2",
    "FSTotalBytes": "16000000000",
    "FSFreeBytes": "5000000000",
    "FSBlockSize": "4096",
}
DEFAULT_SERVICES = ["com.apple.afc", "com.apple.mobile.house_arrest"]
DIAGNOSTICS_SERVICE = "com.apple.mobile.diagnostics_relay"

STATE = threading.RLock()
DEVICES = []      # attached Device objects, in attach order
LISTENERS = []    # sockets that asked to Listen
NEXT_DEVICE_ID = [1]


def recv_exact(conn, n):
    chunks = []
    while n > 0:
        try:
            chunk = conn.recv(min(n, 1 << 20))
        except OSError:
            return None
        if not chunk:
            return None
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def send_all(conn, data):
    try:
        conn.sendall(data)
        return True
    except OSError:
        return False


def same_udid(a, b):
    return a == b or a.replace("-", "") == b.replace("-", "")


def to_plist(value):
    if isinstance(value, dict):
        if "$data" in value:
            return base64.b64decode(value["$data"])
        return {k: to_plist(v) for k, v in value.items()
                if not (isinstance(v, dict) and ("$error" in v or "$noreply" in v))}
    if isinstance(value, list):
        return [to_plist(v) for v in value]
    return value


class Device:
    def __init__(self, cfg):
        self.udid = cfg["udid"]
        self.root = os.path.realpath(cfg["root"])
        self.values = dict(cfg.get("values", {}))
        self.domains = {k: dict(v) for k, v in cfg.get("domains", {}).items()}
        self.apps = {k: os.path.realpath(v) for k, v in cfg.get("apps", {}).items()}
        self.devinfo = cfg.get("devinfo")
        self.password = bool(cfg.get("password", False))
        self.pair_record = bool(cfg.get("pair_record", True))
        self.services = set(cfg.get("services", DEFAULT_SERVICES))
        self.product_id = int(cfg.get("product_id", 0x12A8))
        self.refuse = False
        self.silent = False
        self.house_arrest_error = None
        self.gas_gauge = {"CycleCount": 42, "DesignCapacity": 1420, "FullChargeCapacity": 1300}
        self.sleep_status = "Success"
        self.device_id = NEXT_DEVICE_ID[0]
        NEXT_DEVICE_ID[0] += 1
        self.lock = threading.RLock()
        self.unstalled = threading.Condition(self.lock)
        self.held = 0
        self.conns = set()
        self.ports = {LOCKDOWN_PORT: "lockdown"}
        self.next_port = 49152
        self.log = []
        self.afc_log = []
        self.gone = False
        self.clear_faults()

    def clear_faults(self):
        with self.lock:
            self.afc_faults = []
            self.read_faults = {}
            self.read_stalls = {}
            self.vanish_after = {}
            self.vanish_inside = {}
            self.info_overrides = {}
            self.listings = {}
            self.throttle = 0.0
            self.stalls = {}  # path, or "*" for every file -> bytes let through
            self.unstalled.notify_all()

    def stall_after(self, path):
        """Bytes of path a read may still send before it stalls, or None."""
        with self.lock:
            found = [a for p, a in self.stalls.items() if p in ("*", path)]
        return min(found) if found else None

    def pace_read(self, path, sent, length):
        """A file read of path, `sent` bytes into it, as the throttle and the
        stalls let it go: waits the throttle's delay, holds the read while a
        stall stands at its place, and returns the length it may have, cut
        at the next stall; None when the device went meanwhile."""
        with self.lock:
            delay = self.throttle
        if delay > 0:
            time.sleep(delay)
        with self.lock:
            while True:
                if self.gone:
                    return None
                after = self.stall_after(path)
                if after is None:
                    return length
                if sent < after:
                    return min(length, after - sent)
                self.held += 1
                try:
                    self.unstalled.wait()
                finally:
                    self.held -= 1

    def record(self):
        return {
            "DeviceID": self.device_id,
            "MessageType": "Attached",
            "Properties": {
                "ConnectionSpeed": 480000000,
                "ConnectionType": "USB",
                "DeviceID": self.device_id,
                "LocationID": 0,
                "ProductID": self.product_id,
                "SerialNumber": self.udid,
                "USBSerialNumber": self.udid,
            },
        }

    def open_service(self, kind):
        with self.lock:
            port = self.next_port
            self.next_port += 1
            self.ports[port] = kind
            return port

    def add_conn(self, conn):
        with self.lock:
            if self.gone:
                return False
            self.conns.add(conn)
            return True

    def drop_conn(self, conn):
        with self.lock:
            self.conns.discard(conn)

    def close_all(self):
        with self.lock:
            self.gone = True
            conns = list(self.conns)
            self.conns.clear()
            self.unstalled.notify_all()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def mux_message(payload, tag=0):
    body = plistlib.dumps(payload, fmt=plistlib.FMT_XML)
    return struct.pack("<IIII", 16 + len(body), 1, 8, tag) + body


def mux_result(number, tag):
    return mux_message({"MessageType": "Result", "Number": number}, tag)


def find_device(udid=None, device_id=None):
    with STATE:
        for d in DEVICES:
            if udid is not None and same_udid(d.udid, udid):
                return d
            if device_id is not None and d.device_id == device_id:
                return d
    return None


def broadcast(message):
    with STATE:
        for conn in list(LISTENERS):
            send_all(conn, message)


def attach_device(cfg):
    with STATE:
        if find_device(udid=cfg["udid"]):
            raise ValueError("device already attached")
        dev = Device(cfg)
        DEVICES.append(dev)
        broadcast(mux_message(dev.record()))
        return dev


def detach_device(dev):
    with STATE:
        if dev in DEVICES:
            DEVICES.remove(dev)
            broadcast(mux_message({"MessageType": "Detached", "DeviceID": dev.device_id}))
    dev.close_all()


# ---------------------------------------------------------------- usbmuxd

def serve_mux(conn):
    try:
        while True:
            header = recv_exact(conn, 16)
            if header is None:
                return
            length, _version, mtype, tag = struct.unpack("<IIII", header)
            if length < 16 or length > (1 << 20):
                return
            body = recv_exact(conn, length - 16)
            if body is None:
                return
            if mtype != 8:
                send_all(conn, mux_result(1, tag))
                continue
            try:
                msg = plistlib.loads(body)
            except Exception:
                send_all(conn, mux_result(1, tag))
                continue
            kind = msg.get("MessageType")
            if kind == "ListDevices":
                with STATE:
                    records = [d.record() for d in DEVICES]
                send_all(conn, mux_message({"DeviceList": records}, tag))
            elif kind == "Listen":
                with STATE:
                    send_all(conn, mux_result(0, tag))
                    for d in DEVICES:
                        send_all(conn, mux_message(d.record()))
                    LISTENERS.append(conn)
                try:
                    while recv_exact(conn, 1) is not None:
                        pass
                finally:
                    with STATE:
                        if conn in LISTENERS:
                            LISTENERS.remove(conn)
                return
            elif kind == "Connect":
                dev = find_device(device_id=msg.get("DeviceID"))
                raw = int(msg.get("PortNumber", 0))
                port = ((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF)
                if dev is None:
                    send_all(conn, mux_result(2, tag))
                    continue
                with dev.lock:
                    service = dev.ports.get(port)
                    if service != "lockdown" and dev.refuse:
                        service = None
                if service is None:
                    send_all(conn, mux_result(3, tag))
                    continue
                if not dev.add_conn(conn):
                    send_all(conn, mux_result(2, tag))
                    continue
                send_all(conn, mux_result(0, tag))
                try:
                    if service == "lockdown":
                        serve_lockdown(dev, conn)
                    elif service == "com.apple.afc":
                        serve_afc(dev, conn, dev.root)
                    elif service == "com.apple.mobile.house_arrest":
                        serve_house_arrest(dev, conn)
                    elif service == DIAGNOSTICS_SERVICE:
                        serve_diagnostics(dev, conn)
                finally:
                    dev.drop_conn(conn)
                return
            elif kind == "ReadBUID":
                send_all(conn, mux_message({"BUID": BUID}, tag))
            elif kind == "ReadPairRecord":
                dev = find_device(udid=str(msg.get("PairRecordID", "")))
                if dev is None or not dev.pair_record:
                    send_all(conn, mux_result(2, tag))
                else:
                    record = plistlib.dumps({"HostID": HOST_ID, "SystemBUID": BUID},
                                            fmt=plistlib.FMT_XML)
                    send_all(conn, mux_message({"PairRecordData": record}, tag))
            elif kind in ("SavePairRecord", "DeletePairRecord"):
                send_all(conn, mux_result(0, tag))
            else:
                send_all(conn, mux_result(1, tag))
    finally:
        try:
            conn.close()
        except OSError:
            pass


# ---------------------------------------------------------------- lockdownd

def recv_plist(conn):
    header = recv_exact(conn, 4)
    if header is None:
        return None
    (length,) = struct.unpack(">I", header)
    if length == 0 or length > (16 << 20):
        return None
    body = recv_exact(conn, length)
    if body is None:
        return None
    try:
        value = plistlib.loads(body)
    except Exception:
        return None
    return value if isinstance(value, dict) else None


def send_plist(conn, value):
    body = plistlib.dumps(value, fmt=plistlib.FMT_XML)
    return send_all(conn, struct.pack(">I", len(body)) + body)


def serve_lockdown(dev, conn):
    session = False
    while True:
        req = recv_plist(conn)
        if req is None:
            return
        name = req.get("Request")
        with dev.lock:
            dev.log.append({k: req[k] for k in ("Request", "Label", "Key", "Domain", "Service")
                            if k in req and isinstance(req[k], str)})
        reply = {"Request": name}
        if name == "QueryType":
            reply["Type"] = "com.apple.mobile.lockdown"
        elif name == "GetValue":
            domain = req.get("Domain")
            key = req.get("Key")
            with dev.lock:
                values = dev.values if domain is None else dev.domains.get(domain)
                if values is None:
                    reply["Error"] = "MissingValue"
                elif key is None:
                    reply["Value"] = to_plist(values)
                elif key not in values:
                    reply["Error"] = "MissingValue"
                else:
                    value = values[key]
                    if isinstance(value, dict) and "$error" in value:
                        reply["Error"] = value["$error"]
                    elif isinstance(value, dict) and "$noreply" in value:
                        pass
                    else:
                        reply["Value"] = to_plist(value)
            if "Key" in req:
                reply["Key"] = req["Key"]
        elif name == "StartSession":
            if dev.password:
                reply["Error"] = "PasswordProtected"
            else:
                session = True
                reply["SessionID"] = "5E55104E-0000-4000-8000-53494D53455353"
                reply["EnableSessionSSL"] = False
        elif name == "StopSession":
            session = False
            reply["Result"] = "Success"
        elif name == "StartService":
            service = req.get("Service")
            with dev.lock:
                available = service in dev.services
            if not session:
                reply["Error"] = "SessionInactive"
            elif not available:
                reply["Error"] = "InvalidService"
            else:
                reply["Service"] = service
                reply["Port"] = dev.open_service(service)
                reply["EnableServiceSSL"] = False
        elif name == "Goodbye":
            reply["Result"] = "Success"
            send_plist(conn, reply)
            return
        else:
            reply["Error"] = "InvalidRequest"
        if not send_plist(conn, reply):
            return


def serve_house_arrest(dev, conn):
    req = recv_plist(conn)
    if req is None:
        return
    command = req.get("Command")
    ident = req.get("Identifier")
    with dev.lock:
        folder = dev.apps.get(ident) if isinstance(ident, str) else None
        if dev.silent:
            return
    if command not in ("VendContainer", "VendDocuments"):
        send_plist(conn, {"Error": "UnknownCommand"})
        return
    with dev.lock:
        error_text = dev.house_arrest_error
    if error_text is not None:
        send_plist(conn, {"Error": error_text})
        return
    if folder is None:
        send_plist(conn, {"Error": "ApplicationLookupFailed"})
        return
    if not send_plist(conn, {"Status": "Complete"}):
        return
    serve_afc(dev, conn, folder)


def serve_diagnostics(dev, conn):
    """The diagnostics relay: GasGauge diagnostics, Sleep and Goodbye."""
    while True:
        req = recv_plist(conn)
        if req is None:
            return
        name = req.get("Request")
        with dev.lock:
            dev.log.append({"Request": name} if isinstance(name, str) else {})
            gas_gauge = dev.gas_gauge
            sleep_status = dev.sleep_status
        if name == "GasGauge":
            reply = {"Status": "Success", "Diagnostics": {"GasGauge": gas_gauge}}
        elif name == "Sleep":
            reply = {"Status": sleep_status}
        elif name == "Goodbye":
            send_plist(conn, {"Status": "Success"})
            return
        else:
            reply = {"Status": "UnknownRequest"}
        if not send_plist(conn, reply):
            return


# ---------------------------------------------------------------- AFC

def wait_out_stall(dev, conn, path):
    """Holds a read unanswered while its stall stands; False when the client
    dropped the connection meanwhile."""
    while True:
        with dev.lock:
            if path not in dev.read_stalls:
                return True
        ready, _, _ = select.select([conn], [], [], 0.05)
        if ready:
            try:
                if not conn.recv(1, socket.MSG_PEEK):
                    return False
            except OSError:
                return False


def afc_packet(num, op, data=b""):
    # The client reads the this_length part in one receive: keep it to the header.
    return struct.pack("<8sQQQQ", AFC_MAGIC, 40 + len(data), 40, num, op) + data


def split_cstrings(data, count):
    parts = data.split(b"\0")
    if len(parts) < count + 1:
        return None
    return [p.decode("utf-8", "surrogateescape") for p in parts[:count]]


def normalize(path):
    stack = []
    for part in path.split("/"):
        if part in ("", "."):
            continue
        if part == "..":
            if stack:
                stack.pop()
            continue
        stack.append(part)
    return "/" + "/".join(stack)


def inside(root, full):
    return full == root or full.startswith(root + os.sep)


def resolve(root, path, follow=True):
    """Local path of a device path, or None when it would leave the root."""
    norm = normalize(path)
    full = os.path.join(root, *[p for p in norm.split("/") if p])
    parent = os.path.realpath(os.path.dirname(full)) if full != root else root
    if not inside(root, parent):
        return None
    if follow and os.path.lexists(full) and not inside(root, os.path.realpath(full)):
        return None
    return full


def file_info(full):
    st = os.lstat(full)
    if stat.S_ISDIR(st.st_mode):
        kind = "S_IFDIR"
    elif stat.S_ISLNK(st.st_mode):
        kind = "S_IFLNK"
    else:
        kind = "S_IFREG"
    info = [
        ("st_size", str(st.st_size)),
        ("st_blocks", str(st.st_blocks)),
        ("st_nlink", str(st.st_nlink)),
        ("st_ifmt", kind),
        ("st_mtime", str(st.st_mtime_ns)),
        ("st_birthtime", str(st.st_mtime_ns)),
    ]
    if kind == "S_IFLNK":
        info.append(("LinkTarget", os.readlink(full)))
    return info


def encode_pairs(pairs):
    out = b""
    for k, v in pairs:
        out += str(k).encode("utf-8", "surrogateescape") + b"\0"
        out += str(v).encode("utf-8", "surrogateescape") + b"\0"
    return out


def errno_status(err):
    import errno
    return {
        errno.ENOENT: S_NOT_FOUND,
        errno.ENOTDIR: S_NOT_FOUND,
        errno.EISDIR: S_IS_DIR,
        errno.EACCES: S_PERM_DENIED,
        errno.EPERM: S_PERM_DENIED,
        errno.EEXIST: S_EXISTS,
        errno.ENOTEMPTY: S_DIR_NOT_EMPTY,
    }.get(err.errno, S_UNKNOWN)


OPEN_FLAGS = {
    1: os.O_RDONLY,
    2: os.O_RDWR | os.O_CREAT,
    3: os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
    4: os.O_RDWR | os.O_CREAT | os.O_TRUNC,
    5: os.O_WRONLY | os.O_APPEND | os.O_CREAT,
    6: os.O_RDWR | os.O_APPEND | os.O_CREAT,
}


def serve_afc(dev, conn, root):
    handles = {}
    next_handle = [1]

    def reply(num, op, data=b""):
        return send_all(conn, afc_packet(num, op, data))

    def status(num, code):
        return reply(num, AFC_STATUS, struct.pack("<Q", code))

    def injected(opname, path):
        with dev.lock:
            for f in dev.afc_faults:
                if f.get("operation", "*") not in ("*", opname):
                    continue
                # Exact text: a test can tell "/a" from "//a".
                if "path" in f and f["path"] != path:
                    continue
                return int(f["status"])
        return None

    try:
        while True:
            header = recv_exact(conn, 40)
            if header is None:
                return
            magic, entire, this, num, op = struct.unpack("<8sQQQQ", header)
            if magic != AFC_MAGIC or this < 40 or entire < this or entire > (64 << 20):
                return
            fixed = recv_exact(conn, this - 40) if this > 40 else b""
            payload = recv_exact(conn, entire - this) if entire > this else b""
            if fixed is None or payload is None:
                return
            data = fixed + payload
            opname = AFC_OPS.get(op)
            if opname is None:
                status(num, S_UNKNOWN_PACKET)
                continue

            # The path the request is about, for fault matching.
            path = None
            handle = None
            if op in (0x03, 0x08, 0x09, 0x0A, 0x22):
                strings = split_cstrings(data, 1)
                path = strings[0] if strings else None
            elif op in (0x07, 0x0D, 0x1E):
                strings = split_cstrings(data[8:], 1)
                path = strings[0] if strings else None
            elif op in (0x0F, 0x10, 0x11, 0x12, 0x14, 0x15, 0x1B):
                if len(data) >= 8:
                    handle = handles.get(struct.unpack("<Q", data[:8])[0])
                path = handle["path"] if handle else None
            elif op == 0x18:
                strings = split_cstrings(data, 2)
                path = strings[0] if strings else None
            elif op == 0x1C:
                strings = split_cstrings(data[8:], 2)
                path = strings[1] if strings else None

            with dev.lock:
                dev.afc_log.append([opname, path])
            fault = injected(opname, path)
            if fault is not None:
                status(num, fault)
                continue

            if op == 0x0B:  # device information
                with dev.lock:
                    info = dev.devinfo if dev.devinfo is not None else DEFAULT_DEVINFO
                    pairs = list(info.items())
                reply(num, AFC_DATA, encode_pairs(pairs))
                continue

            if op in (0x0F, 0x10, 0x11, 0x12, 0x14, 0x15, 0x1B) and handle is None:
                status(num, S_INVALID_ARG)
                continue
            if op not in (0x0F, 0x10, 0x11, 0x12, 0x14, 0x15, 0x1B) and path is None:
                status(num, S_INVALID_ARG)
                continue

            try:
                if op == 0x03:  # read directory
                    with dev.lock:
                        names = dev.listings.get(normalize(path))
                    if names is None:
                        full = resolve(root, path)
                        if full is None:
                            status(num, S_PERM_DENIED)
                            continue
                        if not os.path.isdir(full):
                            status(num, S_NOT_FOUND if not os.path.lexists(full) else S_UNKNOWN)
                            continue
                        names = [".", ".."] + sorted(os.listdir(full))
                    reply(num, AFC_DATA,
                          b"".join(n.encode("utf-8", "surrogateescape") + b"\0" for n in names))
                elif op == 0x0A:  # file information
                    with dev.lock:
                        override = dev.info_overrides.get(normalize(path))
                    if override is not None:
                        reply(num, AFC_DATA, encode_pairs(list(override.items())))
                        continue
                    full = resolve(root, path, follow=False)
                    if full is None:
                        status(num, S_PERM_DENIED)
                        continue
                    reply(num, AFC_DATA, encode_pairs(file_info(full)))
                elif op == 0x0D:  # open
                    (mode,) = struct.unpack("<Q", data[:8])
                    flags = OPEN_FLAGS.get(mode)
                    full = resolve(root, path)
                    if flags is None:
                        status(num, S_INVALID_ARG)
                        continue
                    if full is None:
                        status(num, S_PERM_DENIED)
                        continue
                    if os.path.isdir(full):
                        status(num, S_IS_DIR)
                        continue
                    fd = os.open(full, flags, 0o644)
                    h = next_handle[0]
                    next_handle[0] += 1
                    handles[h] = {"fd": fd, "path": normalize(path), "sent": 0}
                    reply(num, 0x0E, struct.pack("<Q", h))
                elif op == 0x0F:  # read
                    (length,) = struct.unpack("<Q", data[8:16])
                    length = min(length, 16 << 20)
                    length = dev.pace_read(handle["path"], handle["sent"], length)
                    if length is None:
                        return
                    with dev.lock:
                        rf = dev.read_faults.get(handle["path"])
                        vanish = dev.vanish_after.get(handle["path"])
                        stall = dev.read_stalls.get(handle["path"])
                    if stall is not None and handle["sent"] >= stall:
                        if not wait_out_stall(dev, conn, handle["path"]):
                            return
                    limit = None
                    if rf is not None:
                        if handle["sent"] >= rf["after"]:
                            status(num, int(rf["status"]))
                            continue
                        limit = rf["after"] - handle["sent"]
                    if vanish is not None:
                        if handle["sent"] >= vanish:
                            detach_device(dev)
                            return
                        limit = min(limit, vanish - handle["sent"]) if limit is not None else vanish - handle["sent"]
                    if limit is not None:
                        length = min(length, limit)
                    chunk = os.read(handle["fd"], length)
                    with dev.lock:
                        cut_at = dev.vanish_inside.get(handle["path"])
                    if cut_at is not None and handle["sent"] + len(chunk) > cut_at:
                        cut = max(cut_at - handle["sent"], 0)
                        packet = afc_packet(num, AFC_DATA, chunk)
                        send_all(conn, packet[:40 + cut])
                        detach_device(dev)
                        return
                    handle["sent"] += len(chunk)
                    reply(num, AFC_DATA, chunk)
                elif op == 0x10:  # write
                    os.write(handle["fd"], data[8:])
                    status(num, S_OK)
                elif op == 0x11:  # seek
                    whence, offset = struct.unpack("<Qq", data[8:24])
                    os.lseek(handle["fd"], offset, whence)
                    status(num, S_OK)
                elif op == 0x12:  # tell
                    reply(num, 0x13, struct.pack("<Q", os.lseek(handle["fd"], 0, os.SEEK_CUR)))
                elif op == 0x14:  # close
                    os.close(handle["fd"])
                    handles.pop(struct.unpack("<Q", data[:8])[0], None)
                    status(num, S_OK)
                elif op == 0x15:  # set size of an open file
                    (size,) = struct.unpack("<Q", data[8:16])
                    os.ftruncate(handle["fd"], size)
                    status(num, S_OK)
                elif op == 0x1B:  # lock
                    status(num, S_OK)
                else:
                    follow = op not in (0x08, 0x18, 0x22)
                    full = resolve(root, path, follow=follow)
                    if full is None or full == root and op in (0x08, 0x18, 0x22):
                        status(num, S_PERM_DENIED)
                        continue
                    if op == 0x07:  # truncate by path
                        (size,) = struct.unpack("<Q", data[:8])
                        os.truncate(full, size)
                    elif op == 0x08:  # remove
                        if os.path.isdir(full) and not os.path.islink(full):
                            os.rmdir(full)
                        else:
                            os.unlink(full)
                    elif op == 0x09:  # make folder
                        if not os.path.isdir(full):
                            os.mkdir(full)
                    elif op == 0x18:  # rename
                        target = resolve(root, split_cstrings(data, 2)[1], follow=False)
                        if target is None:
                            status(num, S_PERM_DENIED)
                            continue
                        os.rename(full, target)
                    elif op == 0x1C:  # link
                        (kind,) = struct.unpack("<Q", data[:8])
                        target_text = split_cstrings(data[8:], 2)[0]
                        if kind == 2:
                            os.symlink(target_text, full)
                        else:
                            target = resolve(root, target_text)
                            if target is None:
                                status(num, S_PERM_DENIED)
                                continue
                            os.link(target, full)
                    elif op == 0x1E:  # modification time
                        (mtime,) = struct.unpack("<Q", data[:8])
                        os.utime(full, ns=(mtime, mtime), follow_symlinks=False)
                    elif op == 0x22:  # remove with contents
                        if os.path.isdir(full) and not os.path.islink(full):
                            shutil.rmtree(full)
                        else:
                            os.unlink(full)
                    status(num, S_OK)
            except OSError as err:
                status(num, errno_status(err))
            except (struct.error, TypeError, IndexError):
                status(num, S_INVALID_ARG)
    finally:
        for h in handles.values():
            try:
                os.close(h["fd"])
            except OSError:
                pass


# ---------------------------------------------------------------- control

def control(req):
    op = req.get("op")
    if op == "listeners":
        with STATE:
            return {"count": len(LISTENERS)}
    if op == "devices":
        with STATE:
            return {"devices": [d.udid for d in DEVICES]}
    if op == "attach":
        dev = attach_device(req)
        return {"device_id": dev.device_id}
    dev = find_device(udid=req.get("udid", ""))
    if dev is None:
        raise ValueError("no such device")
    if op == "detach":
        detach_device(dev)
        return {}
    with dev.lock:
        if op == "set_value":
            domain = req.get("domain")
            values = dev.values if domain is None else dev.domains.setdefault(domain, {})
            if req.get("value") is None:
                values.pop(req["key"], None)
            else:
                values[req["key"]] = req["value"]
        elif op == "password":
            dev.password = bool(req["on"])
        elif op == "refuse":
            dev.refuse = bool(req["on"])
        elif op == "silent":
            dev.silent = bool(req["on"])
        elif op == "service":
            if req["on"]:
                dev.services.add(req["name"])
            else:
                dev.services.discard(req["name"])
        elif op == "afc_fault":
            dev.afc_faults.append({k: req[k] for k in ("operation", "path", "status") if k in req})
        elif op == "read_fault":
            dev.read_faults[normalize(req["path"])] = {"after": int(req["after"]),
                                                       "status": int(req["status"])}
        elif op == "read_stall":
            dev.read_stalls[normalize(req["path"])] = int(req["after"])
        elif op == "vanish":
            dev.vanish_after[normalize(req["path"])] = int(req["after"])
        elif op == "vanish_in_packet":
            dev.vanish_inside[normalize(req["path"])] = int(req["after"])
        elif op == "throttle":
            dev.throttle = max(int(req["delay_ms"]), 0) / 1000.0
        elif op == "stall":
            key = normalize(req["path"]) if req.get("path") else "*"
            if req.get("on", True):
                dev.stalls[key] = int(req.get("after", 0))
            else:
                dev.stalls.pop(key, None)
            dev.unstalled.notify_all()
        elif op == "stalled":
            return {"held": dev.held}
        elif op == "file_info":
            dev.info_overrides[normalize(req["path"])] = dict(req["info"])
        elif op == "listing":
            dev.listings[normalize(req["path"])] = list(req["names"])
        elif op == "devinfo":
            dev.devinfo = dict(req["info"])
        elif op == "house_arrest_error":
            dev.house_arrest_error = req.get("text")
        elif op == "diagnostics":
            if "gas_gauge" in req:
                dev.gas_gauge = req["gas_gauge"]
            if "sleep_status" in req:
                dev.sleep_status = req["sleep_status"]
        elif op == "clear_faults":
            dev.clear_faults()
        elif op == "log":
            return {"log": list(dev.log)}
        elif op == "afc_log":
            return {"afc_log": list(dev.afc_log)}
        else:
            raise ValueError("unknown op")
    return {}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", required=True, help="unix socket to listen on")
    args = parser.parse_args()

    if os.path.exists(args.socket):
        os.unlink(args.socket)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(args.socket)
    server.listen(64)

    def accept_loop():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve_mux, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    out = sys.stdout
    out.write(json.dumps({"ready": True, "socket": args.socket}) + "\n")
    out.flush()

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            req = json.loads(line)
            if req.get("op") == "quit":
                try:
                    out.write(json.dumps({"ok": True}) + "\n")
                    out.flush()
                except OSError:
                    pass
                break
            answer = {"ok": True}
            answer.update(control(req))
        except Exception as exc:  # a bad request must not end the peer
            answer = {"ok": False, "error": "%s: %s" % (type(exc).__name__, exc)}
        try:
            out.write(json.dumps(answer) + "\n")
            out.flush()
        except OSError:
            break
    try:
        os.unlink(args.socket)
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
