"""Loads the built Kelvory.vst3 through the project's VST3 host, as a DAW would."""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import unittest

HOST = sys.argv.pop(1) if len(sys.argv) > 2 else None
BUNDLE = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else None


def run_host(*args, timeout=300):
    home = tempfile.mkdtemp(prefix="kelvory-host-home-")
    env = dict(os.environ, HOME=home, AVAHI_COMPAT_NOWARN="1")
    done = subprocess.run([HOST, "--plugin", BUNDLE, *args], capture_output=True, text=True,
                          timeout=timeout, env=env)
    lines = [json.loads(l) for l in done.stdout.splitlines() if l.startswith("{")]
    return done.returncode, lines, done.stderr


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
        home = tempfile.mkdtemp(prefix="kelvory-host-home-")
        env = dict(os.environ, HOME=home, AVAHI_COMPAT_NOWARN="1")
        host = subprocess.Popen([HOST, "--plugin", BUNDLE, "run"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        try:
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
            # the instance id and the default title.
            if os.environ.get("KELVORY_EXPECT_MDNS") == "1":
                self.assertEqual(len(address["announcedAs"]), 1, address)
                self.assertRegex(address["announcedAs"][0], r"^[1-4][0-9]{4}-Track$")
            else:
                self.assertEqual(address["announcedAs"], [])
        finally:
            host.send_signal(signal.SIGTERM)
            _, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
