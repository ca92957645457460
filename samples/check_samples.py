#!/usr/bin/env python3
"""Checks that the sample machines hang together.

A machine is a folder laid out like a Wine prefix: system.reg (HKEY_LOCAL_MACHINE), user.reg
(HKEY_CURRENT_USER) and drive_c/. The registry files may be in Wine's text format ("WINE REGISTRY
Version 2") or regedit exports ("REGEDIT4" in ANSI, "Windows Registry Editor Version 5.00" in
UTF-16LE). Checked, per machine:

  - the files parse; Wine files name their hive and architecture; REGEDIT4 files use CRLF;
  - the operating system values, the Windows folder, the profile and documents folders exist,
    and a 64-bit machine (#arch=win64) is the one with a SysWOW64 folder;
  - on NT machines CurrentControlSet is a link to a control set that exists;
  - every enumerated device's Driver names an existing class subkey, used by no other device;
    that subkey's MatchingDeviceId is lower-case and one of the device's HardwareID or
    CompatibleIDs; its InfPath names a file in the inf folder whose models section lists that
    id with the subkey's InfSection; class, class GUID, provider, date, version, description,
    manufacturer and service agree between device, driver subkey and INF file;
  - every INF file is well formed: [Version], [Manufacturer] and its models sections, install
    sections, CopyFiles sections with destination folders, source disk files, strings.

Usage: check_samples.py [MACHINE_DIR ...]   (default: every machine in this script's folder)
Prints one line per problem and a summary line per machine; exits 1 when any check fails.
Only the Python standard library is used.
"""

import datetime
import os
import re
import struct
import sys

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_LINK, REG_MULTI_SZ = 1, 2, 3, 4, 6, 7
STRING_TYPES = (REG_SZ, REG_EXPAND_SZ)


class ParseError(Exception):
    pass


# ------------------------------------------------------------------------------------ registry

class RegKey:
    def __init__(self, name):
        self.name = name
        self.values = {}  # upper-case name -> (name, type, data)
        self.subkeys = {}  # upper-case name -> RegKey
        self.is_link = False

    def child(self, name, create=False):
        key = self.subkeys.get(name.upper())
        if key is None and create:
            key = self.subkeys[name.upper()] = RegKey(name)
        return key

    def value(self, name, types=None):
        """Data of a value, or None when it is missing (or not of one of `types`)."""
        entry = self.values.get(name.upper())
        if entry is None or (types is not None and entry[1] not in types):
            return None
        return entry[2]


class Hive:
    """One registry file: its keys relative to the hive root, plus what the header said."""

    def __init__(self, path):
        self.path = path
        self.root = RegKey('')
        self.format = None  # 'wine' or 'regedit'
        self.relative_to = None  # Wine: "\Machine" or "\User\<SID>"; regedit: root key name
        self.arch = None

    def key(self, path):
        """The key at `path` (case-insensitive), following Wine link keys; None if missing."""
        key = self.root
        for part in [p for p in path.split('\\') if p]:
            key = self._resolve(key)
            if key is None:
                return None
            key = key.child(part)
            if key is None:
                return None
        return self._resolve(key)

    def _resolve(self, key, depth=0):
        if key is None or not key.is_link:
            return key
        target = key.value('SymbolicLinkValue', (REG_LINK,))
        prefix = '\\registry\\machine\\'
        if target is None or depth > 8 or not target.lower().startswith(prefix):
            return None
        found = self.root
        for part in target[len(prefix):].split('\\'):
            found = found.child(part) if found is not None else None
        return self._resolve(found, depth + 1)


def decode_string_bytes(data, ansi):
    try:
        return data.decode('cp1252' if ansi else 'utf-16-le')
    except UnicodeDecodeError as e:
        raise ParseError('string data that is not %s' % ('ANSI' if ansi else 'UTF-16LE')) from e


def typed_value(vtype, data, ansi):
    """Converts raw bytes of a hex(...) value into the checker's representation."""
    if vtype in STRING_TYPES:
        unit = 1 if ansi else 2
        if len(data) % unit or not data.endswith(b'\0' * unit):
            raise ParseError('string value without terminating NUL')
        return decode_string_bytes(data[:-unit], ansi)
    if vtype == REG_MULTI_SZ:
        unit = 1 if ansi else 2
        text = decode_string_bytes(data, ansi) if len(data) % unit == 0 else ''
        if text in ('\0', '\0\0'):
            return []
        if not text.endswith('\0\0'):
            raise ParseError('multi-string value not ended by two NULs')
        strings = text[:-2].split('\0')
        if '' in strings:
            raise ParseError('empty string inside a multi-string value')
        return strings
    if vtype == REG_LINK:
        return decode_string_bytes(data, ansi)
    if vtype == REG_DWORD:
        if len(data) != 4:
            raise ParseError('dword value of %d bytes' % len(data))
        return struct.unpack('<I', data)[0]
    return bytes(data)


def parse_hex(text):
    text = text.strip()
    if not text:
        return b''
    try:
        return bytes(int(h, 16) for h in text.replace(' ', '').split(','))
    except ValueError as e:
        raise ParseError('bad hex data') from e


WINE_ESCAPES = {'a': '\a', 'b': '\b', 't': '\t', 'n': '\n', 'v': '\v', 'f': '\f', 'r': '\r',
                'e': '\x1b'}


def wine_unescape(text, end):
    """Reads a Wine-escaped string up to the unescaped character `end`; returns (text, rest)."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == end:
            return ''.join(out), text[i + 1:]
        if ch != '\\':
            out.append(ch)
            i += 1
            continue
        i += 1
        if i >= len(text):
            break
        ch = text[i]
        if ch == 'x':
            m = re.match(r'[0-9a-fA-F]{1,4}', text[i + 1:])
            if not m:
                raise ParseError('bad \\x escape')
            out.append(chr(int(m.group(0), 16)))
            i += 1 + len(m.group(0))
        elif ch in '01234567':
            m = re.match(r'[0-7]{1,3}', text[i:])
            out.append(chr(int(m.group(0), 8)))
            i += len(m.group(0))
        else:
            out.append(WINE_ESCAPES.get(ch, ch))
            i += 1
    raise ParseError('unterminated string')


def regedit_unescape(text):
    """Reads a regedit string (\\\\ and \\" escapes) up to its closing quote."""
    out = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == '"':
            return ''.join(out), text[i + 1:]
        if ch == '\\' and i + 1 < len(text):
            i += 1
            ch = text[i]
        out.append(ch)
        i += 1
    raise ParseError('unterminated string')


def logical_lines(lines):
    """Joins hex data continued with a trailing backslash; yields (line number, text)."""
    pending, start = None, 0
    for number, line in enumerate(lines, 1):
        if pending is not None:
            pending += line.strip()
        else:
            pending, start = line, number
        if re.search(r'=\s*hex(\([0-9a-fA-F]+\))?:', pending) and pending.endswith('\\'):
            pending = pending[:-1]
            continue
        yield start, pending
        pending = None
    if pending is not None:
        raise ParseError('line %d: hex data continued past the end of the file' % start)


def parse_value_line(text, ansi, wine):
    """Parses `"name"=data` or `@=data`; returns (name, type, data)."""
    if text.startswith('@='):
        name, rest = '', text[2:]
    elif text.startswith('"'):
        name, rest = wine_unescape(text[1:], '"') if wine else regedit_unescape(text[1:])
        if not rest.startswith('='):
            raise ParseError('value name not followed by "="')
        rest = rest[1:]
    else:
        raise ParseError('not a key, value or comment line')
    if rest.startswith('"'):
        data, tail = (wine_unescape(rest[1:], '"') if wine else regedit_unescape(rest[1:]))
        if tail.strip():
            raise ParseError('text after a string value')
        return name, REG_SZ, data
    m = re.match(r'str\(([0-9a-fA-F]+)\):"', rest)
    if m and wine:
        data, tail = wine_unescape(rest[m.end():], '"')
        if tail.strip():
            raise ParseError('text after a string value')
        vtype = int(m.group(1), 16)
        if vtype == REG_MULTI_SZ:
            return name, vtype, data.split('\0')[:-1] if data else []
        return name, vtype, data
    m = re.match(r'dword:([0-9a-fA-F]{8})$', rest)
    if m:
        return name, REG_DWORD, int(m.group(1), 16)
    m = re.match(r'hex(?:\(([0-9a-fA-F]+)\))?:(.*)$', rest)
    if m:
        vtype = int(m.group(1), 16) if m.group(1) else REG_BINARY
        return name, vtype, typed_value(vtype, parse_hex(m.group(2)), ansi)
    raise ParseError('unknown value data "%s"' % rest[:30])


def read_hive(path):
    hive = Hive(path)
    with open(path, 'rb') as f:
        raw = f.read()
    if raw.startswith(b'\xff\xfe'):
        text, ansi = decode_string_bytes(raw[2:], False), False
    else:
        text, ansi = decode_string_bytes(raw, True), True
    lines = text.split('\n')
    header = lines[0].rstrip('\r')
    if header == 'WINE REGISTRY Version 2':
        hive.format = 'wine'
        if not raw.isascii():
            raise ParseError('Wine registry file is not ASCII (Wine writes \\x escapes)')
        ansi = False  # Wine keeps multi-strings and other hex data as UTF-16LE
    elif header in ('REGEDIT4', 'Windows Registry Editor Version 5.00'):
        hive.format = 'regedit'
        if header == 'REGEDIT4':
            if not raw.startswith(b'REGEDIT4'):
                raise ParseError('REGEDIT4 file is not ANSI text')
            if re.search(rb'(?<!\r)\n', raw):
                raise ParseError('REGEDIT4 file has line ends other than CRLF')
        else:
            ansi = False
    else:
        raise ParseError('unknown header "%s"' % header[:40])
    wine = hive.format == 'wine'
    key = None
    stripped = [line.rstrip('\r') for line in lines[1:]]
    for number, line in logical_lines(stripped):
        number += 1
        try:
            if not line.strip():
                continue
            if line.startswith(';;') and wine and 'relative to' in line:
                relative = line.split('relative to', 1)[1].strip()
                hive.relative_to, _ = wine_unescape(relative + '\0', '\0')
                continue
            if line.startswith(';'):
                continue
            if line.startswith('#'):
                if line.startswith('#arch='):
                    hive.arch = line[6:].strip()
                elif line == '#link':
                    if key is None:
                        raise ParseError('#link before any key')
                    key.is_link = True
                continue
            if line.startswith('['):
                if wine:
                    name, rest = wine_unescape(line[1:], ']')
                    if rest.strip() and not re.match(r'\s*\d+$', rest):
                        raise ParseError('text after key name')
                else:
                    if not line.endswith(']'):
                        raise ParseError('key line without "]"')
                    name = line[1:-1]
                    if name.startswith('-'):
                        raise ParseError('key deletion in a machine file')
                    root, _, name = name.partition('\\')
                    if hive.relative_to is None:
                        hive.relative_to = root
                    elif root.upper() != hive.relative_to.upper():
                        raise ParseError('key under a second root "%s"' % root)
                key = hive.root
                for part in [p for p in name.split('\\') if p]:
                    key = key.child(part, create=True)
                continue
            if key is None:
                raise ParseError('value before any key')
            name, vtype, data = parse_value_line(line, ansi, wine)
            key.values[name.upper()] = (name, vtype, data)
        except ParseError as e:
            raise ParseError('line %d: %s' % (number, e)) from None
    return hive


# ------------------------------------------------------------------------------------ INF files

class Inf:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        self.sections = {}  # lower-case name -> (name, [line])
        self.strings = {}
        self.problems = []
        self.version = {}  # [Version] entries by lower-case key
        self.models = []  # (lower-case id, lower-case install section, description, manufacturer)
        self.driver_date = None
        self.driver_version = ''

    def section(self, name):
        entry = self.sections.get(name.lower())
        return entry[1] if entry else None

    def resolve(self, text):
        def sub(m):
            token = m.group(1)
            if token == '' or token.isdigit():
                return m.group(0) if token else '%'
            value = self.strings.get(token.lower())
            if value is None:
                self.problems.append('%s: string %%%s%% is not defined' % (self.name, token))
                return m.group(0)
            return value
        return re.sub(r'%([^%]*)%', sub, text)

    def entries(self, section):
        """Lines of a section as (key or None, [fields]) with quotes removed, strings resolved."""
        result = []
        for line in self.section(section) or []:
            key, fields = split_entry(line)
            result.append((self.resolve(key) if key is not None else None,
                           [self.resolve(f) for f in fields]))
        return result


def strip_comment(line):
    quoted = False
    for i, ch in enumerate(line):
        if ch == '"':
            quoted = not quoted
        elif ch == ';' and not quoted:
            return line[:i]
    return line


def split_fields(text):
    fields, current, quoted = [], '', False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        elif ch == ',' and not quoted:
            fields.append(current.strip())
            current = ''
            continue
        current += ch
    fields.append(current.strip())
    return [f[1:-1] if len(f) > 1 and f[0] == f[-1] == '"' else f for f in fields]


def split_entry(line):
    quoted = False
    for i, ch in enumerate(line):
        if ch == '"':
            quoted = not quoted
        elif ch == '=' and not quoted:
            key = line[:i].strip()
            if len(key) > 1 and key[0] == key[-1] == '"':
                key = key[1:-1]
            return key, split_fields(line[i + 1:])
    return None, split_fields(line)


def read_inf(path):
    inf = Inf(path)
    with open(path, 'rb') as f:
        raw = f.read()
    try:
        text = raw[2:].decode('utf-16-le') if raw.startswith(b'\xff\xfe') else raw.decode('cp1252')
    except UnicodeDecodeError:
        inf.problems.append('%s: neither UTF-16LE with a byte order mark nor ANSI' % inf.name)
        return inf
    if re.search(r'(?<!\r)\n', text):
        inf.problems.append('%s: line ends other than CRLF' % inf.name)
    current = None
    pending = ''
    for line in text.splitlines():
        line = pending + strip_comment(line).strip()
        pending = ''
        if line.endswith('\\') and not re.search(r'%\d+%\\$', line):
            pending = line[:-1]
            continue
        if not line:
            continue
        m = re.match(r'\[([^\]]+)\]$', line)
        if m:
            name = m.group(1).strip()
            if name.lower() in inf.sections:
                inf.problems.append('%s: section [%s] appears twice' % (inf.name, name))
            current = inf.sections.setdefault(name.lower(), (name, []))[1]
            continue
        if current is None:
            inf.problems.append('%s: text before the first section' % inf.name)
            continue
        current.append(line)
    for line in inf.section('Strings') or []:
        key, fields = split_entry(line)
        if key is None:
            inf.problems.append('%s: [Strings] line without "="' % inf.name)
            continue
        inf.strings[key.lower()] = ','.join(fields)
    return inf


DECORATIONS = ('', '.nt', '.ntx86', '.ntamd64', '.ntia64')
INF_DATE = re.compile(r'^(\d{1,2})/(\d{1,2})/(\d{4})$')


def check_inf(inf):
    """Structure checks that need no registry; fills inf.version, inf.models and DriverVer."""
    problems = inf.problems
    if inf.section('Version') is None:
        problems.append('%s: no [Version] section' % inf.name)
        return
    for key, fields in inf.entries('Version'):
        if key:
            inf.version[key.lower()] = ','.join(fields)
    signature = inf.version.get('signature', '').lower()
    if signature not in ('$windows nt$', '$chicago$'):
        problems.append('%s: [Version] Signature "%s"' % (inf.name, signature))
    for field in ('class', 'classguid', 'provider', 'driverver'):
        if not inf.version.get(field):
            problems.append('%s: [Version] has no %s' % (inf.name, field))
    date, _, version = inf.version.get('driverver', '').partition(',')
    inf.driver_date = inf_date(date)
    inf.driver_version = version.strip()
    if inf.driver_date is None or not inf.driver_version:
        problems.append('%s: DriverVer "%s" is not mm/dd/yyyy,version' % (inf.name, date))
    if inf.section('Manufacturer') is None:
        problems.append('%s: no [Manufacturer] section' % inf.name)
    for key, fields in inf.entries('Manufacturer'):
        base = fields[0]
        names = [base] + ['%s.%s' % (base, d) for d in fields[1:] if d]
        present = [n for n in names if inf.section(n) is not None]
        for decorated in names[1:]:
            if inf.section(decorated) is None:
                problems.append('%s: models section [%s] is missing' % (inf.name, decorated))
        if not present:
            problems.append('%s: models section [%s] is missing' % (inf.name, base))
        for models in present:
            for desc, mfields in inf.entries(models):
                if desc is None or len(mfields) < 2 or not mfields[1]:
                    problems.append('%s: [%s] line without install section and id'
                                    % (inf.name, models))
                    continue
                install = mfields[0]
                if not any(inf.section(install + d) is not None for d in DECORATIONS):
                    problems.append('%s: install section [%s] is missing' % (inf.name, install))
                for hwid in mfields[1:]:
                    inf.models.append((hwid.lower(), install.lower(), desc, key or base))
    check_copy_files(inf)


def check_copy_files(inf):
    problems = inf.problems
    dest = {k.lower() for k, _ in inf.entries('DestinationDirs') if k}
    disk_files = {}
    disks = set()
    for name, _ in inf.sections.values():
        lower = name.lower()
        if lower.startswith('sourcedisksfiles'):
            for key, fields in inf.entries(name):
                disk_files[(key or fields[0]).lower()] = fields[0] if key else ''
        elif lower.startswith('sourcedisksnames'):
            disks.update((key or '').lower() for key, _ in inf.entries(name))
    for name, _ in list(inf.sections.values()):
        for key, fields in inf.entries(name):
            if key is None or key.lower() != 'copyfiles':
                continue
            for target in fields:
                if target.startswith('@'):
                    files = [target[1:]]
                else:
                    if inf.section(target) is None:
                        problems.append('%s: CopyFiles section [%s] is missing'
                                        % (inf.name, target))
                        continue
                    if target.lower() not in dest and 'defaultdestdir' not in dest:
                        problems.append('%s: [%s] has no destination folder' % (inf.name, target))
                    files = []
                    for fkey, ffields in inf.entries(target):
                        if fkey is not None:
                            problems.append('%s: [%s] is not a file list' % (inf.name, target))
                            continue
                        files.append(ffields[1] if len(ffields) > 1 and ffields[1] else ffields[0])
                for file in files:
                    disk = disk_files.get(file.lower())
                    if disk is None:
                        problems.append('%s: %s is not in [SourceDisksFiles]' % (inf.name, file))
                    elif disk.lower() not in disks:
                        problems.append('%s: %s is on unknown disk "%s"' % (inf.name, file, disk))


def inf_date(text):
    m = INF_DATE.match(text.strip())
    if not m:
        return None
    try:
        return datetime.date(int(m.group(3)), int(m.group(1)), int(m.group(2)))
    except ValueError:
        return None


def associated_service(inf, section):
    """The service an install section's Services section associates with the device, or ''."""
    for key, fields in inf.entries(section + '.Services'):
        if key and key.lower() == 'addservice' and len(fields) > 1:
            try:
                flags = int(fields[1], 0)
            except ValueError:
                continue
            if flags & 2:
                return fields[0]
    return ''


# ------------------------------------------------------------------------------------ machines

REGISTRY_DATE = re.compile(r'^(1[0-2]|[1-9])-(3[01]|[12]\d|[1-9])-(\d{4})$')
GUID = re.compile(r'^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$')
EPOCH_1601 = datetime.date(1601, 1, 1)


class Machine:
    def __init__(self, folder):
        self.folder = folder
        self.name = os.path.basename(os.path.normpath(folder))
        self.problems = []
        self.devices = 0
        self.drivers = 0
        self.infs = {}

    def problem(self, text):
        self.problems.append(text)

    def host_path(self, windows_path):
        """Maps "C:\\a\\b" to drive_c/a/b matching each component without regard to case."""
        m = re.match(r'^([A-Za-z]):\\?(.*)$', windows_path)
        if not m:
            return None
        path = os.path.join(self.folder, 'drive_' + m.group(1).lower())
        for part in [p for p in m.group(2).split('\\') if p]:
            if not os.path.isdir(path):
                return None
            names = {n.lower(): n for n in os.listdir(path)}
            if part.lower() not in names:
                return None
            path = os.path.join(path, names[part.lower()])
        return path

    def folder_exists(self, windows_path, what):
        path = self.host_path(windows_path)
        if path is None or not os.path.isdir(path):
            self.problem('%s folder "%s" does not exist in the machine' % (what, windows_path))
            return False
        return True


def expand(text, variables):
    return re.sub(r'%([^%]+)%', lambda m: variables.get(m.group(1).upper(), m.group(0)), text)


def check_machine(folder):
    machine = Machine(folder)
    try:
        system = read_hive(os.path.join(folder, 'system.reg'))
    except (OSError, ParseError) as e:
        machine.problem('system.reg: %s' % e)
        return machine
    try:
        user = read_hive(os.path.join(folder, 'user.reg'))
    except (OSError, ParseError) as e:
        machine.problem('user.reg: %s' % e)
        return machine
    if not os.path.isdir(os.path.join(folder, 'drive_c')):
        machine.problem('no drive_c folder')
        return machine
    check_headers(machine, system, user)
    nt = system.key('Software\\Microsoft\\Windows NT\\CurrentVersion') is not None
    system_root = check_os(machine, system, user, nt)
    if system_root is None:
        return machine
    inf_folder = machine.host_path(system_root + '\\inf')
    if inf_folder is None:
        machine.problem('no inf folder in the Windows folder')
        return machine
    for name in sorted(os.listdir(inf_folder)):
        if name.lower().endswith('.inf'):
            inf = read_inf(os.path.join(inf_folder, name))
            check_inf(inf)
            machine.infs[name.lower()] = inf
    check_devices(machine, system, nt)
    for inf in machine.infs.values():
        for text in dict.fromkeys(inf.problems):
            machine.problem(text)
    return machine


def check_headers(machine, system, user):
    if system.format == 'wine':
        if system.relative_to != '\\Machine':
            machine.problem('system.reg: keys are relative to "%s", not \\Machine'
                            % system.relative_to)
        if system.arch not in ('win32', 'win64'):
            machine.problem('system.reg: no #arch=win32 or #arch=win64 line')
    elif system.relative_to and system.relative_to.upper() != 'HKEY_LOCAL_MACHINE':
        machine.problem('system.reg: keys under %s' % system.relative_to)
    if user.format == 'wine':
        if not re.match(r'^\\User\\S-1-5-21-[\d-]+$', user.relative_to or ''):
            machine.problem('user.reg: keys are relative to "%s", not \\User\\<SID>'
                            % user.relative_to)
        if user.arch != system.arch:
            machine.problem('user.reg: #arch differs from system.reg')
    elif user.relative_to and user.relative_to.upper() != 'HKEY_CURRENT_USER':
        machine.problem('user.reg: keys under %s' % user.relative_to)


def check_os(machine, system, user, nt):
    """Version, folders and profiles; returns the Windows folder or None."""
    major = 0
    if nt:
        cv = system.key('Software\\Microsoft\\Windows NT\\CurrentVersion')
        version = cv.value('CurrentVersion', (REG_SZ,)) or ''
        if re.match(r'^\d+\.\d+$', version):
            major = int(version.split('.')[0])
        else:
            machine.problem('CurrentVersion "%s" is not major.minor' % version)
        if not (cv.value('CurrentBuildNumber', (REG_SZ,)) or '').isdigit():
            machine.problem('CurrentBuildNumber is missing')
    else:
        cv = system.key('Software\\Microsoft\\Windows\\CurrentVersion')
        version = cv.value('VersionNumber', (REG_SZ,)) if cv else None
        if not version or not re.match(r'^4\.\d+\.\d+$', version):
            machine.problem('neither Windows NT CurrentVersion nor a 9x VersionNumber')
            return None
    system_root = cv.value('SystemRoot', (REG_SZ,))
    if not system_root:
        machine.problem('no SystemRoot value')
        return None
    if not machine.folder_exists(system_root, 'Windows'):
        return None
    wow = machine.host_path(system_root + '\\SysWOW64')
    if (system.arch == 'win64') != (wow is not None):
        machine.problem('#arch=%s but SysWOW64 %s'
                        % (system.arch, 'exists' if wow else 'is missing'))
    personal = user.key('Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders')
    personal = personal.value('Personal', (REG_SZ,)) if personal else None
    if not personal:
        machine.problem('user.reg: Shell Folders has no Personal folder')
    else:
        machine.folder_exists(personal, 'documents')
    if not nt:
        return system_root
    variables = {'SYSTEMDRIVE': system_root[:2], 'SYSTEMROOT': system_root}
    system_key = system.root.child('System')
    link = system_key.child('CurrentControlSet') if system_key else None
    if link is None or not link.is_link or system.key('System\\CurrentControlSet') is None:
        machine.problem('System\\CurrentControlSet is not a link to an existing control set')
    elif link.subkeys:
        machine.problem('keys are written below the CurrentControlSet link')
    profiles = system.key('Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList')
    if profiles is None:
        machine.problem('no ProfileList')
        return system_root
    directory = expand(profiles.value('ProfilesDirectory', STRING_TYPES) or '', variables)
    machine.folder_exists(directory, 'profiles')
    if major >= 6:
        machine.folder_exists(expand(profiles.value('ProgramData', STRING_TYPES) or '', variables),
                              'ProgramData')
    else:
        all_users = profiles.value('AllUsersProfile', STRING_TYPES)
        if not all_users:
            machine.problem('ProfileList has no AllUsersProfile')
        else:
            machine.folder_exists(directory + '\\' + all_users + '\\Application Data',
                                  'all users application data')
    sid = (user.relative_to or '').rsplit('\\', 1)[-1]
    entry = profiles.child(sid)
    image = entry.value('ProfileImagePath', STRING_TYPES) if entry else None
    env = user.key('Volatile Environment')
    profile = env.value('USERPROFILE', (REG_SZ,)) if env else None
    if not image:
        machine.problem('ProfileList has no ProfileImagePath for the user %s' % sid)
    elif not profile or expand(image, variables).lower() != profile.lower():
        machine.problem('USERPROFILE "%s" differs from ProfileImagePath "%s"' % (profile, image))
    elif machine.folder_exists(profile, 'user profile'):
        documents = profile + ('\\Documents' if major >= 6 else '\\My Documents')
        machine.folder_exists(documents, 'documents')
        if personal and personal.lower() != documents.lower():
            machine.problem('Shell Folders Personal "%s" is not "%s"' % (personal, documents))
    return system_root


def device_ids(key, nt):
    ids = []
    for name in ('HardwareID', 'CompatibleIDs'):
        if nt:
            value = key.value(name)
            if value is not None and key.values[name.upper()][1] != REG_MULTI_SZ:
                raise ParseError('%s is not a multi-string' % name)
            ids += value or []
        else:
            ids += [i for i in (key.value(name, (REG_SZ,)) or '').split(',') if i]
    return [i.lower() for i in ids]


def check_devices(machine, system, nt):
    enum = system.key('System\\CurrentControlSet\\Enum' if nt else 'Enum')
    classes = system.key('System\\CurrentControlSet\\'
                         + ('Control\\Class' if nt else 'Services\\Class'))
    if enum is None or classes is None:
        machine.problem('no Enum tree or no class tree')
        return
    used = {}
    for bus in enum.subkeys.values():
        for device in bus.subkeys.values():
            for instance in device.subkeys.values():
                if not instance.values:
                    continue
                path = '%s\\%s\\%s' % (bus.name, device.name, instance.name)
                machine.devices += 1
                check_device(machine, path, instance, classes, nt, used)
    for cls in classes.subkeys.values():
        if nt and not GUID.match(cls.name):
            machine.problem('class key %s is not an upper-case GUID' % cls.name)
        if cls.value('', (REG_SZ,)) is None:
            machine.problem('class key %s has no caption (default value)' % cls.name)
        for sub in cls.subkeys.values():
            if re.match(r'^\d{4}$', sub.name) and (cls.name.upper(), sub.name) not in used:
                machine.problem('driver key %s\\%s belongs to no device' % (cls.name, sub.name))


def check_device(machine, path, key, classes, nt, used):
    def problem(text):
        machine.problem('%s: %s' % (path, text))

    desc = key.value('DeviceDesc', (REG_SZ,))
    if not desc:
        problem('no DeviceDesc')
    try:
        ids = device_ids(key, nt)
    except ParseError as e:
        problem(str(e))
        return
    driver = key.value('Driver', (REG_SZ,))
    if driver is None:
        return
    cls_name, _, number = driver.partition('\\')
    cls = classes.child(cls_name)
    sub = cls.child(number) if cls else None
    if sub is None:
        problem('Driver "%s" names no class subkey' % driver)
        return
    machine.drivers += 1
    owner = used.setdefault((cls.name.upper(), sub.name), path)
    if owner != path:
        problem('driver key %s is also used by %s' % (driver, owner))
    class_name = cls.value('Class', (REG_SZ,)) if nt else cls.name
    if (key.value('Class', (REG_SZ,)) or '').lower() != (class_name or '').lower():
        problem('Class "%s" is not the class key\'s "%s"' % (key.value('Class'), class_name))
    if nt and (key.value('ClassGUID', (REG_SZ,)) or '').upper() != cls.name.upper():
        problem('ClassGUID differs from the class key of Driver')
    values = {n: sub.value(n, (REG_SZ,)) for n in ('DriverDesc', 'ProviderName', 'InfPath',
                                                    'InfSection', 'MatchingDeviceId', 'DriverDate',
                                                    'DriverVersion', 'InfSectionExt')}
    required = ['DriverDesc', 'ProviderName', 'InfPath', 'InfSection', 'MatchingDeviceId']
    for name in required + (['DriverDate', 'DriverVersion'] if nt else []):
        if not values[name]:
            problem('driver key %s has no %s' % (driver, name))
    match = values['MatchingDeviceId'] or ''
    if match != match.lower():
        problem('MatchingDeviceId "%s" is not lower-case' % match)
    if match.lower() not in ids:
        problem('MatchingDeviceId "%s" is none of the device\'s ids' % match)
    date = None
    if values['DriverDate']:
        m = REGISTRY_DATE.match(values['DriverDate'])
        try:
            date = datetime.date(int(m.group(3)), int(m.group(1)), int(m.group(2))) if m else None
        except ValueError:
            date = None
        if date is None:
            problem('DriverDate "%s" is not m-d-yyyy' % values['DriverDate'])
    date_data = sub.value('DriverDateData', (REG_BINARY,))
    if date_data is not None and date is not None:
        filetime = (date - EPOCH_1601).days * 86400 * 10**7
        if date_data != struct.pack('<Q', filetime):
            problem('DriverDateData is not the FILETIME of DriverDate')
    inf = machine.infs.get((values['InfPath'] or '').lower())
    if inf is None:
        problem('InfPath "%s" is not a file in the inf folder' % values['InfPath'])
        return
    if '\\' in values['InfPath']:
        problem('InfPath "%s" is not a bare file name' % values['InfPath'])
    check_against_inf(problem, key, values, inf, class_name, cls.name if nt else None, date, nt)


def check_against_inf(problem, key, values, inf, class_name, guid, date, nt):
    version = inf.version
    if version.get('class', '').lower() != (class_name or '').lower():
        problem('%s is of class %s, not %s' % (inf.name, version.get('class'), class_name))
    if guid and version.get('classguid', '').upper() != guid.upper():
        problem('%s has ClassGUID %s, not %s' % (inf.name, version.get('classguid'), guid))
    if version.get('provider') != values['ProviderName']:
        problem('ProviderName "%s" is not the INF provider "%s"' % (values['ProviderName'],
                                                                    version.get('provider')))
    if date is not None and date != inf.driver_date:
        problem('DriverDate differs from DriverVer of %s' % inf.name)
    if values['DriverVersion'] and values['DriverVersion'] != inf.driver_version:
        problem('DriverVersion differs from DriverVer of %s' % inf.name)
    match = (values['MatchingDeviceId'] or '').lower()
    section = (values['InfSection'] or '').lower()
    models = [m for m in inf.models if m[0] == match]
    if not models:
        problem('%s lists no model for "%s"' % (inf.name, match))
        return
    model = next((m for m in models if m[1] == section), None)
    if model is None:
        problem('%s installs "%s" with [%s], not [%s]' % (inf.name, match, models[0][1], section))
        return
    full = values['InfSection'] + (values['InfSectionExt'] or '')
    if inf.section(full) is None:
        problem('%s has no section [%s]' % (inf.name, full))
    if model[2] != values['DriverDesc']:
        problem('DriverDesc "%s" is not the INF model "%s"' % (values['DriverDesc'], model[2]))
    check_description(problem, key, 'DeviceDesc', values['DriverDesc'], inf)
    check_description(problem, key, 'Mfg', model[3], inf)
    if nt:
        wanted = associated_service(inf, full)
        service = key.value('Service', (REG_SZ,)) or ''
        if service.lower() != wanted.lower():
            problem('Service "%s" is not the INF service "%s"' % (service, wanted))


def check_description(problem, key, name, expected, inf):
    """A plain text must equal the INF text; "@file.inf,%key%;text" must point at it."""
    text = key.value(name, (REG_SZ,))
    if text is None:
        problem('no %s' % name)
        return
    m = re.match(r'^@([^,]+),%([^%]+)%;(.*)$', text)
    if m:
        if m.group(1).lower() != inf.name.lower():
            problem('%s refers to %s, not %s' % (name, m.group(1), inf.name))
        if inf.strings.get(m.group(2).lower()) != m.group(3) or m.group(3) != expected:
            problem('%s "%s" does not match %s' % (name, text, inf.name))
    elif text != expected:
        problem('%s "%s" is not "%s" from %s' % (name, text, expected, inf.name))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    folders = argv[1:] or sorted(
        os.path.join(here, n) for n in os.listdir(here)
        if os.path.isfile(os.path.join(here, n, 'system.reg')))
    if not folders:
        print('no machine folders found', file=sys.stderr)
        return 1
    failed = False
    for folder in folders:
        machine = check_machine(folder)
        for text in machine.problems:
            print('%s: %s' % (machine.name, text))
        status = 'FAILED' if machine.problems else 'ok'
        print('%s: %d devices, %d with drivers, %d INF files: %s' % (
            machine.name, machine.devices, machine.drivers, len(machine.infs), status))
        failed = failed or bool(machine.problems)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
