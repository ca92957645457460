#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder above its own.

The folders are layers: gui -> app -> inventory -> actions -> forms -> engine -> platform, with
the launcher and tndtool beside them. Each may include its own headers and those of the layers
it stands on, never one above: the build links only downward, but a header-only include would
still compile, so this check makes the direction a rule rather than a habit.
"""
import pathlib
import re
import sys

ORDER = ["platform", "engine", "forms", "actions", "inventory", "app", "gui"]
ALLOWED = {layer: set(ORDER[: i + 1]) for i, layer in enumerate(ORDER)}
ALLOWED["launcher"] = {"platform", "engine", "launcher"}
ALLOWED["tools"] = set(ORDER[: ORDER.index("app") + 1]) | {"tools"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    faults = []
    for layer, allowed in sorted(ALLOWED.items()):
        folder = root / layer
        if not folder.is_dir():
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix not in {".h", ".cpp", ".in"}:
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in ALLOWED and target not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    rel = path.relative_to(root)
                    faults.append(f"{rel}:{line}: {layer}/ includes a header of {target}/")
    for fault in faults:
        print(fault)
    print(f"check-layering: {len(faults)} upward include(s)" if faults else "check-layering: ok")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
