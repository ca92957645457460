#!/usr/bin/env python3
"""Builds the content of the demo servers from samples/demo-server, and the demo machines' driver
files.

Usage: demo_content.py --tool TNDTOOL --out DIR --web URL --mirror URL --download URL --ftp URL
                       --secret KEY [--version 207]
       demo_content.py --tool TNDTOOL --machine-files MACHINE_DIR --sample NAME

DIR gets one folder per server: web/, mirror/, download/ and ftp/. Files of samples/demo-server
are copied; a folder whose name ends in ".zip" becomes that zip package. Then:
  web/ovn0000.ini                                   the current version, 3 characters, no newline
  download/send/file/307353-1YG8/tandrel.db.bit     the driver database (tndtool db build)
  mirror/database/tandrel.db.bit                    the same database
  download/send/file/676968-6509/vexor.update.bit   the integrity database, signed with KEY
  mirror/ovn_vexor/<folder>/<number>.bin            its repair files, signed with KEY
The driver database is the manifest of samples/demo-server with its placeholders replaced by the
servers' URLs, followed by filler rows made from the PCI and USB id lists (fixed seed) that fit
none of the sample machines' devices. The integrity database and the repair files are built
(tndtool integrity build) from the reference driver files of driver-files.tsv, made with tndtool
driverfile make. Output is the same for the same URLs, apart from the signatures' time stamps.
The other files are signed by the caller.

With --machine-files, the driver files of driver-files.tsv for the sample machine NAME are
written into MACHINE_DIR, a copy of that machine, under its Windows folder (folder names matched
without regard to case, missing ones made): a sound file as the reference, a deviating one made
with the reference's seed plus 1, which the analysis flags.
"""

import argparse
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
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
REPAIR_FILES = "mirror/ovn_vexor"
DRIVER_FILES = SOURCE / "driver-files.tsv"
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


def driver_files(sample=None):
    """The lines of driver-files.tsv (of one sample machine when given), as dictionaries."""
    names = ["machine", "folder", "name", "version", "company", "description", "size", "seed",
             "deviates"]
    rows = []
    for number, line in enumerate(DRIVER_FILES.read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        cells = line.split("\t")
        if len(cells) != len(names) or cells[8] not in ("yes", "no"):
            sys.exit("demo_content: %s line %d: %d cells, want %d ending in yes or no"
                     % (DRIVER_FILES.name, number, len(cells), len(names)))
        row = dict(zip(names, cells))
        if sample is None or row["machine"] == sample:
            rows.append(row)
    return rows


def make_driver_file(tool, row, target, seed):
    target.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([tool, "driverfile", "make", "--out", str(target), "--name", row["name"],
                    "--version", row["version"], "--company", row["company"],
                    "--description", row["description"], "--size", row["size"],
                    "--seed", str(seed)], check=True)


def write_integrity_files(tool, out, secret):
    """References of every machine under <machine>/<folder>/<name>, built into the database (on
    the download host) and the repair files (on the mirror)."""
    with tempfile.TemporaryDirectory(prefix="demo-integrity-") as work:
        references, built = Path(work) / "references", Path(work) / "built"
        for row in driver_files():
            make_driver_file(tool, row, references / row["machine"] / row["folder"] / row["name"],
                             int(row["seed"]))
        subprocess.run([tool, "integrity", "build", "--references", str(references), "--out",
                        str(built), "--secret", secret], check=True)
        database = out / INTEGRITY_DATABASE
        database.parent.mkdir(parents=True, exist_ok=True)
        for suffix in ["", ".minisig"]:
            shutil.copy2(str(built / INTEGRITY_DATABASE.split("/", 1)[1]) + suffix,
                         str(database) + suffix)
        shutil.copytree(built / "ovn_vexor", out / REPAIR_FILES)


def host_folder(root, windows_path):
    """The folder under root for a path of / separated names, each matched without regard to
    case as the program maps Windows paths; missing names are made as written."""
    folder = root
    for name in windows_path.split("/"):
        found = [p for p in folder.iterdir() if p.is_dir() and p.name.lower() == name.lower()] \
            if folder.is_dir() else []
        folder = sorted(found)[0] if found else folder / name
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def write_machine_files(tool, machine, sample):
    rows = driver_files(sample)
    if not rows:
        sys.exit("demo_content: %s names no driver files of the machine %s"
                 % (DRIVER_FILES.name, sample))
    drive = machine / "drive_c"
    if not drive.is_dir():
        sys.exit("demo_content: %s has no drive_c folder" % machine)
    windows = [p for p in drive.iterdir() if p.is_dir() and p.name.lower() == "windows"]
    if not windows:
        sys.exit("demo_content: %s has no Windows folder" % drive)
    for row in rows:
        seed = int(row["seed"]) + (1 if row["deviates"] == "yes" else 0)
        make_driver_file(tool, row, host_folder(windows[0], row["folder"]) / row["name"], seed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--out")
    parser.add_argument("--secret")
    parser.add_argument("--version", default="207")
    for server in ["web", "mirror", "download", "ftp"]:
        parser.add_argument("--" + server)
    parser.add_argument("--machine-files", type=Path)
    parser.add_argument("--sample", choices=MACHINES)
    args = parser.parse_args()
    if args.machine_files is not None:
        if not args.sample:
            parser.error("--machine-files needs --sample")
        write_machine_files(args.tool, args.machine_files, args.sample)
        return
    missing = [o for o in ["out", "secret", "web", "mirror", "download", "ftp"]
               if not getattr(args, o)]
    if missing:
        parser.error("missing " + ", ".join("--" + o for o in missing))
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

    write_integrity_files(args.tool, out, args.secret)


if __name__ == "__main__":
    main()
