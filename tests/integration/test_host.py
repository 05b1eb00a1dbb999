"""Loads the built Kelvory.vst3 through the project's VST3 host, as a DAW would."""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

HOST = sys.argv.pop(1) if len(sys.argv) > 2 else None
BUNDLE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run_host(*args, timeout=300):
    done = subprocess.run([HOST, "--plugin", BUNDLE, *args], capture_output=True, text=True,
                          timeout=timeout, env=host_environment())
    lines = [json.loads(l) for l in done.stdout.splitlines() if l.startswith("{")]
    return done.returncode, lines, done.stderr


def host_environment():
    home = tempfile.mkdtemp(prefix="kelvory-host-home-")
    return dict(os.environ, HOME=home, AVAHI_COMPAT_NOWARN="1")


def responder_pid():
    """The process id of the DNS-SD responder on the system bus."""
    reply = subprocess.run(["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:org.freedesktop.Avahi"], capture_output=True, text=True, check=True)
    return int(reply.stdout.split()[-1])


def child_processes(pid):
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                children += [int(child) for child in listing.read().split()]
        except FileNotFoundError:
            pass  # a thread that has just ended
    return children


def has_ended(pid):
    """True once the process is gone or a zombie (its parent may be stopped and unable to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class VST3HostPath(unittest.TestCase):
    def test_identity_buses_and_no_parameters_but_bypass(self):
        code, lines, err = run_host("info")
        self.assertEqual(code, 0, err)
        info = lines[-1]
        self.assertEqual(info["name"], "Kelvory")
        self.assertEqual(info["manufacturer"], "Vendrake")
        self.assertEqual(info["version"], "0.43")
        self.assertEqual(info["category"], "Fx|Tools")
        self.assertFalse(info["isInstrument"])
        self.assertFalse(info["acceptsMidi"])
        self.assertFalse(info["producesMidi"])
        self.assertEqual(info["tail"], 0.0)
        self.assertTrue(info["hasEditor"])
        buses = [(b["input"], b["name"], b["channels"]) for b in info["buses"]]
        self.assertEqual(buses, [(True, "Input", 2), (False, "Output", 2)])
        # The only parameter a host sees is the bypass the VST3 client adds.
        self.assertEqual(len(info["parameters"]), 1, info["parameters"])
        self.assertIn("bypass", info["parameters"][0].lower())

    def test_supported_layouts(self):
        pairs = {"mono/mono": True, "stereo/stereo": True, "mono/stereo": False,
                 "stereo/mono": False, "quad/quad": False, "5.1/5.1": False}
        code, lines, err = run_host("layouts", *pairs)
        self.assertEqual(code, 0, err)
        self.assertEqual(lines[-1], pairs)

    def test_audio_passes_bit_exact(self):
        for layout in ("stereo", "mono"):
            with self.subTest(layout=layout):
                code, lines, err = run_host("passthrough", "400", layout)
                self.assertEqual(code, 0, err + str(lines))
                self.assertEqual(lines[-1]["differingChannelBlocks"], 0)

    def test_construct_and_destroy_back_to_back_leaves_no_thread(self):
        code, lines, err = run_host("lifecycle", "30")
        self.assertEqual(code, 0, err + str(lines))
        self.assertEqual(lines[-1]["threadsAfter"], lines[-1]["threadsBefore"])

    def test_run_prints_where_a_phone_can_post(self):
        expect_mdns = os.environ.get("KELVORY_EXPECT_MDNS") == "1"
        responder = responder_pid() if expect_mdns else None
        if responder:
            # As on a loaded machine, the instance's registration is still under way when the host
            # first asks the responder: the responder is stopped while the instance registers, and
            # the instance is held while the responder answers the host's first question.
            os.kill(responder, signal.SIGSTOP)
        host = subprocess.Popen([HOST, "--plugin", BUNDLE, "run"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=host_environment())

        def answer_first_question_alone():
            try:
                deadline = time.monotonic() + 60
                while not child_processes(host.pid) and host.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.02)
                question = child_processes(host.pid)
                if question:
                    os.kill(host.pid, signal.SIGSTOP)
                    os.kill(responder, signal.SIGCONT)
                    while not has_ended(question[0]) and time.monotonic() < deadline:
                        time.sleep(0.02)
            finally:
                os.kill(responder, signal.SIGCONT)
                os.kill(host.pid, signal.SIGCONT)

        pauser = threading.Thread(target=answer_first_question_alone) if responder else None
        try:
            if pauser:
                pauser.start()
            address = None
            for line in host.stdout:
                if line.startswith("{") and "localPort" in json.loads(line):
                    address = json.loads(line)
                    break
            self.assertIsNotNone(address)
            port = address["localPort"]
            self.assertTrue(9000 <= port <= 9998, address)

            with socket.create_connection(("127.0.0.1", port), timeout=30) as phone:
                phone.sendall(b"POST /picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]")
                reply = b""
                while len(reply) < 40:
                    chunk = phone.recv(100)
                    if not chunk:
                        break
                    reply += chunk
            self.assertEqual(reply, b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK")

            # Run beside the DNS-SD responder (tests labelled mdns), the port is announced under
            # the instance id and the default title. The responder may still list for a moment a
            # name that an instance of a test run just before announced on the same port.
            if expect_mdns:
                self.assertGreaterEqual(len(address["announcedAs"]), 1, address)
                for name in address["announcedAs"]:
                    self.assertRegex(name, r"^[1-4][0-9]{4}-Track$")
            else:
                self.assertEqual(address["announcedAs"], [])
        finally:
            if pauser:
                pauser.join()
            host.send_signal(signal.SIGTERM)
            _, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err)

    def test_every_command_stops_on_sigterm(self):
        # state-save and state-restore read a file given to them: a FIFO that nobody writes to keeps
        # them inside the command, with an instance loaded, until the signal arrives.
        folder = tempfile.mkdtemp(prefix="kelvory-signal-")
        fifo = os.path.join(folder, "input")
        os.mkfifo(fifo)
        out = os.path.join(folder, "out.state")
        for args in (["state-save", out, "--component", fifo], ["state-restore", fifo, out]):
            with self.subTest(command=args[0]):
                host = subprocess.Popen([HOST, "--plugin", BUNDLE, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=host_environment())
                writer = None
                try:
                    # Opening the FIFO's other end succeeds once the command has opened it.
                    deadline = time.monotonic() + 120
                    while writer is None:
                        try:
                            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                        except OSError:
                            if host.poll() is not None:
                                self.fail(f"{args[0]} ended early: {host.stderr.read()}")
                            self.assertLess(time.monotonic(), deadline)
                            time.sleep(0.02)
                    host.send_signal(signal.SIGTERM)
                    try:
                        host.wait(timeout=30)
                    except subprocess.TimeoutExpired:
                        self.fail(f"{args[0]} did not stop on SIGTERM")
                    self.assertEqual(host.returncode, -signal.SIGTERM)
                    self.assertFalse(os.path.exists(out))
                finally:
                    if host.poll() is None:
                        host.kill()
                    host.communicate()
                    if writer is not None:
                        os.close(writer)

    def test_editor_opens_through_the_vst3_view_and_closes_cleanly(self):
        # Headless, and on a virtual display where the host puts the window on screen.
        runs = [("headless", [], dict(os.environ, DISPLAY=""))]
        if shutil.which("xvfb-run"):
            runs.append(("display", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"], dict(os.environ)))

        for name, prefix, base_env in runs:
            with self.subTest(name):
                env = dict(base_env, HOME=tempfile.mkdtemp(prefix="kelvory-host-home-"), AVAHI_COMPAT_NOWARN="1")
                # On a display the window's own browser loads the page and connects its bridge.
                seconds = "15" if name == "display" else "1"
                done = subprocess.run([*prefix, HOST, "--plugin", BUNDLE, "editor", seconds], capture_output=True,
                                      text=True, timeout=120, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = [json.loads(l) for l in done.stdout.splitlines() if l.startswith("{")]
                opened = next(l for l in lines if "pagePort" in l)
                self.assertIsInstance(opened["pagePort"], int, opened)
                self.assertEqual((opened["width"], opened["height"]), (850, 650))
                self.assertEqual(opened["onScreen"], name == "display")
                self.assertEqual(any(l.get("pageConnected") for l in lines), name == "display", lines)
                self.assertEqual(lines[-1], {"editorClosed": True, "pageServerListening": False})


def make_jpeg(width, height, rgb):
    ppm = b"P6 %d %d 255\n" % (width, height) + bytes(rgb) * (width * height)
    return subprocess.run(["cjpeg"], input=ppm, capture_output=True, check=True).stdout


def build_blob(xml_text, json_text, pictures):
    """A session state blob laid out field by field (little-endian integers)."""
    text = xml_text.encode()
    xml_block = struct.pack("<iI", 0x21324356, len(text) + 1) + text + b"\0"
    blob = struct.pack("<i", len(xml_block)) + xml_block
    blob += struct.pack("<i", len(json_text)) + json_text.encode()
    blob += struct.pack("<i", len(pictures))
    for picture_id, data in pictures:
        blob += picture_id.encode() + b"\0" + struct.pack("<i", len(data)) + data
    return blob


def parse_blob(blob):
    """Reads a blob strictly; returns its parts and the number of bytes it spans."""
    at = 0

    def take(count):
        nonlocal at
        if at + count > len(blob):
            raise ValueError("blob ends inside a field")
        at += count
        return blob[at - count:at]

    def take_int():
        return struct.unpack("<i", take(4))[0]

    block = take(take_int())
    magic, length = struct.unpack("<iI", block[:8])
    assert magic == 0x21324356 and length == len(block) - 9 and block[-1:] == b"\0"
    xml_text = block[8:-1].decode()
    json_text = take(take_int()).decode()
    pictures = []
    for _ in range(take_int()):
        end = blob.index(b"\0", at)
        picture_id = take(end - at).decode()
        take(1)
        pictures.append((picture_id, take(take_int())))
    return {"xml": xml_text, "json": json.loads(json_text) if json_text else None,
            "pictures": pictures, "end": at}


def split_component_state(data):
    """Splits what the VST3 client wrote into the blob and its appended private data, checking
    the framing: blob, int64 0, private data, int64 private data size, "JUCEPrivateData"."""
    magic = b"JUCEPrivateData"
    assert data.endswith(magic), data[-20:]
    private_size = struct.unpack("<q", data[-len(magic) - 8:-len(magic)])[0]
    private_end = len(data) - len(magic) - 8
    private = data[private_end - private_size:private_end]
    zero_at = private_end - private_size - 8
    assert data[zero_at:zero_at + 8] == bytes(8)
    return data[:zero_at], private


def xml_attributes(xml_text):
    return ElementTree.fromstring(xml_text.split("?>", 1)[1].strip()).attrib


class SessionStateThroughVST3(unittest.TestCase):
    def test_state_saved_by_the_vst3_client_restores_into_a_new_instance(self):
        folder = tempfile.mkdtemp(prefix="kelvory-state-")
        pictures = [("a-1", make_jpeg(16, 12, (200, 30, 30))), ("b-2", make_jpeg(8, 20, (30, 200, 30)))]
        records = {"a-1": {"description": None, "inserted_at": "2026-03-01T10:00:00Z", "position": 0, "type": "picture"},
                   "b-2": {"description": "Mic", "inserted_at": "2026-03-02T10:00:00Z", "position": 1, "type": "picture"}}
        xml_text = ('<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" '
                    'localFolderName="Session 7" localTrackTitle="Bass"/>')
        blob_file = os.path.join(folder, "hand-built.blob")
        with open(blob_file, "wb") as f:
            f.write(build_blob(xml_text, json.dumps(records, separators=(",", ":"), sort_keys=True), pictures))

        first = os.path.join(folder, "first.state")
        code, lines, err = run_host("state-save", first, "--component", blob_file)
        self.assertEqual(code, 0, err + str(lines))

        second = os.path.join(folder, "second.state")
        code, lines, err = run_host("state-restore", first, second)
        self.assertEqual(code, 0, err + str(lines))

        for name in (first, second):
            with self.subTest(state=os.path.basename(name)):
                with open(name + ".component", "rb") as f:
                    blob, private = split_component_state(f.read())
                self.assertIn(b"Bypass", private)
                parsed = parse_blob(blob)
                self.assertEqual(parsed["end"], len(blob))
                self.assertEqual(parsed["pictures"], pictures)
                self.assertEqual(parsed["json"], records)
                attributes = xml_attributes(parsed["xml"])
                self.assertEqual(attributes["mode"], "2")
                self.assertEqual(attributes["localFolderName"], "Session 7")
                self.assertEqual(attributes["localTrackTitle"], "Bass")
                self.assertEqual(attributes["pluginVersion"], "8")


if __name__ == "__main__":
    unittest.main(verbosity=2)
