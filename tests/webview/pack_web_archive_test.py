#!/usr/bin/env python3
"""The archive packer: the same folder gives the same bytes, the page comes first, folder entries
are stored and files deflated, and a folder without a page is refused.

usage: pack_web_archive_test.py PACKER
"""
import os
import subprocess
import sys
import tempfile
import zipfile


def pack(packer, folder, out, name):
    zip_path, c_path = os.path.join(out, name + ".zip"), os.path.join(out, name + ".c")
    result = subprocess.run([sys.executable, packer, folder, zip_path, c_path, "kelvoryWebArchive"],
                            capture_output=True, text=True)
    return result.returncode, zip_path, c_path


def main():
    packer = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "page")
        os.makedirs(os.path.join(page, "assets", "fonts"))
        files = {"index.html": "<html></html>", "about.svg": "<svg/>", "assets/app.js": "x" * 5000,
                 "assets/fonts/a.woff2": "font", "assets/Photo.PNG": "png"}
        for name, text in files.items():
            with open(os.path.join(page, name), "w") as f:
                f.write(text)

        code, first, first_c = pack(packer, page, work, "first")
        assert code == 0
        os.utime(os.path.join(page, "assets", "app.js"), (1234567890, 1234567890))
        code, second, _ = pack(packer, page, work, "second")
        assert code == 0
        with open(first, "rb") as a, open(second, "rb") as b:
            assert a.read() == b.read(), "packing twice gave different bytes"

        entries = zipfile.ZipFile(first).infolist()
        assert [e.filename for e in entries] == [
            "index.html", "about.svg", "assets/", "assets/Photo.PNG", "assets/app.js",
            "assets/fonts/", "assets/fonts/a.woff2"], [e.filename for e in entries]
        for entry in entries:
            folder = entry.filename.endswith("/")
            assert entry.compress_type == (zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED), entry.filename
            assert entry.date_time == (1980, 1, 1, 0, 0, 0)
        assert zipfile.ZipFile(first).read("assets/app.js") == b"x" * 5000

        with open(first_c) as f:
            source = f.read()
        assert f"kelvoryWebArchiveSize = {os.path.getsize(first)};" in source

        os.remove(os.path.join(page, "index.html"))
        code, _, _ = pack(packer, page, work, "third")
        assert code != 0, "a folder without a page was packed"
    print("ok")


if __name__ == "__main__":
    main()
