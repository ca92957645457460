#!/usr/bin/env python3
"""Builds the content of the demo servers from samples/demo-server.

Usage: demo_content.py --tool TNDTOOL --out DIR --web URL --mirror URL --download URL --ftp URL
                       [--version 207]

DIR gets one folder per server: web/, mirror/, download/ and ftp/. Files of samples/demo-server
are copied; a folder whose name ends in ".zip" becomes that zip package. Then:
  web/ovn0000.ini                                   the current version, 3 characters, no newline
  download/send/file/307353-1YG8/tandrel.db.bit     the driver database (tndtool db build)
  mirror/database/tandrel.db.bit                    the same database
  download/send/file/676968-6509/vexor.update.bit   the integrity database (tndtool table make)
The driver database is the manifest of samples/demo-server with its placeholders replaced by the
servers' URLs, followed by filler rows made from the PCI and USB id lists (fixed seed) that fit
none of the sample machines' devices. Output is the same for the same URLs. Signing is left to
the caller.
"""

import argparse
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import zipfile
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SOURCE = REPO / "samples" / "demo-server"
MACHINES = ["xp-sp2-x86", "vista-x64", "win98se"]
PCI_IDS = Path("/usr/share/misc/pci.ids")
USB_IDS = Path("/usr/share/misc/usb.ids")

DRIVER_DATABASE = "download/send/file/307353-1YG8/tandrel.db.bit"
MIRROR_DATABASE = "mirror/database/tandrel.db.bit"
INTEGRITY_DATABASE = "download/send/file/676968-6509/vexor.update.bit"
# The program takes a driver database only when it is larger than this.
DATABASE_MINIMUM = 102400
FILLER_ROWS = 9000
SEED = 207

MARKERS = ["&mi_", "&cc_", "&prot_", "&rev_", "&subsys_", "&store_", "&print_", "&col"]
DEVICE_VALUES = {"MatchingDeviceId", "HardwareID", "DeviceID"}
DEVICE_ROOTS = [
    r"SYSTEM\CurrentControlSet\Control\Class",
    r"SYSTEM\CurrentControlSet\Services\Class",
    r"SYSTEM\CurrentControlSet\Enum",
    r"SYSTEM\CurrentControlSet\Control\Enum",
    "Enum",
]
ZIP_TIME = (2008, 1, 1, 0, 0, 0)


def unescape(cell):
    """A TSV cell of tndtool back to its bytes, as Latin-1 text."""
    out, i = [], 0
    while i < len(cell):
        c = cell[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = cell[i + 1]
        if n == "x":
            out.append(chr(int(cell[i + 2:i + 4], 16)))
            i += 4
        else:
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[n])
            i += 2
    return "".join(out)


def escape(cell):
    return cell.replace("\\", "\\\\")


def zip_folder(folder, target):
    """A zip of the folder's files, the same bytes on every run."""
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in sorted(p for p in folder.rglob("*") if p.is_file()):
            info = zipfile.ZipInfo(path.relative_to(folder).as_posix(), ZIP_TIME)
            info.create_system = 3
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, path.read_bytes())


def copy_server_folders(out):
    for server in ["web", "download", "ftp"]:
        source = SOURCE / server
        for path in sorted(source.rglob("*")):
            rel = path.relative_to(source)
            if any(name.endswith(".zip") for name in rel.parts[:-1]):
                continue  # inside a package folder
            target = out / server / rel
            if path.is_dir() and path.name.endswith(".zip"):
                target.parent.mkdir(parents=True, exist_ok=True)
                zip_folder(path, target)
            elif path.is_file():
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, target)
    (out / "mirror").mkdir(parents=True, exist_ok=True)


def sample_device_ids(tool):
    ids = set()
    for machine in MACHINES:
        for root in DEVICE_ROOTS:
            walk = subprocess.run(
                [tool, "reg", "walk", "--machine", str(REPO / "samples" / machine),
                 "HKEY_LOCAL_MACHINE", root],
                capture_output=True, text=True, encoding="latin-1", check=False)
            for line in walk.stdout.splitlines():
                cells = line.split("\t")
                if len(cells) == 3 and cells[1] in DEVICE_VALUES:
                    ids.add(unescape(cells[2]).lower())
    if not ids:
        sys.exit("demo_content: no device identifiers read from the sample machines")
    return ids


def fits(entry, device):
    """Whether a database identifier fits a device identifier, as update matching decides."""
    e = entry.lower()
    if not e or not device:
        return False
    if e == device:
        return True
    for marker in MARKERS:
        if marker in e:
            e = e[:e.index(marker)]
    return e in device or device in e


VENDOR_LINE = re.compile(r"^([0-9a-f]{4})  (.+)$")
DEVICE_LINE = re.compile(r"^\t([0-9a-f]{4})  (.+)$")
SUBSYSTEM_LINE = re.compile(r"^\t\t([0-9a-f]{4}) ([0-9a-f]{4})  (.+)$")
SECTION_LINE = re.compile(r"^[A-Z]+ ")  # the class and other lists after the vendors


def read_ids(path, bus):
    """[vendor name, device name, identifier, subsystem suffixes] of an id list, in file order."""
    devices, vendor = [], None
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if SECTION_LINE.match(line):
                break
            if m := VENDOR_LINE.match(line):
                vendor = (m.group(1).upper(), m.group(2).strip())
            elif vendor and (m := DEVICE_LINE.match(line)):
                form = "PCI\\VEN_%s&DEV_%s" if bus == "pci" else "USB\\VID_%s&PID_%s"
                ident = form % (vendor[0], m.group(1).upper())
                devices.append([vendor[1], m.group(2).strip(), ident, []])
            elif devices and bus == "pci" and (m := SUBSYSTEM_LINE.match(line)):
                devices[-1][3].append("&SUBSYS_%s%s" % (m.group(2).upper(), m.group(1).upper()))
    return devices


def ascii_text(text):
    return text.isascii() and "\t" not in text and "\\" not in text


def os_tags(year, rng):
    if year <= 2000:
        choices = ["w98,wme,", "w98,wme,w2k,", "w98,"]
    elif year <= 2003:
        choices = ["w2k,wxp,", "w98,wme,w2k,wxp,", "wxp,w2003,", "w2k,wxp,w2003,"]
    elif year <= 2006:
        choices = ["w2k,wxp,w2003,", "wxp,wxp64,", "wxp,w2003,vis32,", "w2k,wxp,"]
    else:
        choices = ["wxp,vis32,vis64,", "vis32,vis64,", "vis32,", "vis64,", "wxp,wxp64,vis64,"]
    return rng.choice(choices)


def slug(text):
    word = "".join(c if c.isalnum() else "-" for c in text.lower().split(" ")[0]).strip("-")
    return word or "misc"


def filler_rows(tool, urls):
    rng = random.Random(SEED)
    taken = sample_device_ids(tool)
    candidates = [d for d in read_ids(PCI_IDS, "pci") + read_ids(USB_IDS, "usb")
                  if ascii_text(d[0]) and ascii_text(d[1])]
    picked = sorted(rng.sample(range(len(candidates)), min(FILLER_ROWS * 2, len(candidates))))
    rows = []
    for index in picked:
        vendor, name, ident, subsystems = candidates[index]
        if subsystems and rng.random() < 0.3:
            ident += rng.choice(subsystems)
        if any(fits(ident, device) for device in taken):
            continue
        year = rng.randint(1998, 2009)
        date = "%d/%d/%d" % (rng.randint(1, 12), rng.randint(1, 28), year)
        version = "%d.%d.%d.%d" % (rng.randint(1, 9), rng.randint(0, 20), rng.randint(0, 3000),
                                   rng.randint(0, 9999))
        host = rng.choices(["download", "mirror", "ftp"], [6, 3, 1])[0]
        base = {"download": urls["download"] + "/drivers", "mirror": urls["mirror"] + "/drivers",
                "ftp": urls["ftp"] + "/pub"}[host]
        location = "%s/%s/%s-%s.%s" % (base, slug(vendor), ident.split("\\")[1][:17].lower()
                                      .replace("&", "-"), version, rng.choice(["zip", "exe"]))
        description = ("%s %s" % (vendor.split(" [")[0], name))[:120]
        rows.append([description, date, version, location, "", ident, os_tags(year, rng)])
        if len(rows) == FILLER_ROWS:
            break
    return rows


def write_manifest(path, urls, filler):
    lines = []
    for line in (SOURCE / "manifest.tsv").read_text(encoding="latin-1").splitlines():
        if not line or line.startswith("#"):
            continue
        for name, url in urls.items():
            line = line.replace("@%s@" % name.upper(), url)
        lines.append(line)
    lines += ["\t".join(escape(c) for c in row) for row in filler]
    path.write_text("\n".join(lines) + "\n", encoding="latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", default="207")
    for server in ["web", "mirror", "download", "ftp"]:
        parser.add_argument("--" + server, required=True)
    args = parser.parse_args()
    urls = {s: getattr(args, s).rstrip("/") for s in ["web", "mirror", "download", "ftp"]}
    if len(args.version) != 3:
        sys.exit("demo_content: the version is 3 characters")

    out = Path(args.out)
    if out.exists():
        shutil.rmtree(out)
    copy_server_folders(out)
    (out / "web" / "ovn0000.ini").write_bytes(args.version.encode())

    manifest = out.parent / "driver-manifest.tsv"
    write_manifest(manifest, urls, filler_rows(args.tool, urls))
    database = out / DRIVER_DATABASE
    database.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([args.tool, "db", "build", "--manifest", str(manifest), "--packages", str(out),
                    "--out", str(database)], check=True)
    if database.stat().st_size <= DATABASE_MINIMUM:
        sys.exit("demo_content: the driver database is %d bytes, the program wants more than %d"
                 % (database.stat().st_size, DATABASE_MINIMUM))
    (out / MIRROR_DATABASE).parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(database, out / MIRROR_DATABASE)

    integrity = out / INTEGRITY_DATABASE
    integrity.parent.mkdir(parents=True, exist_ok=True)
    with open(SOURCE / "vexor.update.tsv", "rb") as rows:
        subprocess.run([args.tool, "table", "make", "--columns", "5", str(integrity)], stdin=rows,
                       check=True)


if __name__ == "__main__":
    main()
