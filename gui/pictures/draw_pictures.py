#!/usr/bin/env python3
"""Draws the window pictures of Tandrel as SVG files beside this script.

The SVG files are committed; run this again after changing a drawing:
    python3 gui/pictures/draw_pictures.py
Standard library only.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "DejaVu Sans, Verdana, sans-serif"


def svg(width, height, body, view=None):
    view = view or f"0 0 {width} {height}"
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="{view}">\n{body}\n</svg>\n')


def linear(ident, stops, x1=0, y1=0, x2=0, y2=1):
    parts = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return (f'<linearGradient id="{ident}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">'
            f'{parts}</linearGradient>')


def radial(ident, stops, cx=0.35, cy=0.3, r=0.75):
    parts = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return f'<radialGradient id="{ident}" cx="{cx}" cy="{cy}" r="{r}">{parts}</radialGradient>'


def write(name, text):
    with open(os.path.join(HERE, name + ".svg"), "w", encoding="utf-8") as out:
        out.write(text)


# --- the main window ------------------------------------------------------------------------

def background():
    defs = "".join([
        linear("strip", [(0, "#fbfcfe"), (1, "#dfe7f2")]),
        linear("band", [(0, "#3367b0"), (0.55, "#234f92"), (1, "#163868")]),
        linear("head", [(0, "#eef3fa"), (1, "#cfdbec")]),
        linear("foot", [(0, "#1d4178"), (1, "#0e2444")]),
        linear("sheen", [(0, "#ffffff"), (1, "#ffffff")], 0, 0, 1, 0),
        radial("glow", [(0, "#7fb2ff"), (1, "#2a5aa0")], 0.2, 0.0, 0.9),
    ])
    body = f"""<defs>{defs}</defs>
<rect width="790" height="580" fill="#ffffff"/>
<rect width="790" height="28" fill="url(#strip)"/>
<rect y="27" width="790" height="1" fill="#b3c3da"/>
<rect y="28" width="790" height="46" fill="url(#band)"/>
<path d="M0 28 H630 C520 44 330 58 0 60 Z" fill="#ffffff" opacity="0.07"/>
<path d="M0 74 C160 62 360 58 630 66 V74 Z" fill="#000000" opacity="0.10"/>
<g fill="none" stroke="#ffffff" stroke-width="1" opacity="0.08">
  <circle cx="590" cy="51" r="34"/><circle cx="590" cy="51" r="24"/><circle cx="590" cy="51" r="14"/>
</g>
<rect y="74" width="790" height="30" fill="url(#head)"/>
<rect y="74" width="790" height="1" fill="#12305c" opacity="0.5"/>
<rect y="103" width="790" height="1" fill="#a9bbd5"/>
<rect x="6" y="104" width="2" height="424" fill="#e4ebf5"/>
<rect y="528" width="790" height="52" fill="url(#foot)"/>
<rect y="528" width="790" height="1" fill="#5b8ad0"/>
<path d="M0 529 H790 V540 C560 534 300 533 0 540 Z" fill="#ffffff" opacity="0.06"/>
<g fill="#ffffff" opacity="0.05">
  <circle cx="720" cy="560" r="46"/><circle cx="760" cy="520" r="28"/>
</g>"""
    write("background", svg(790, 580, body))


def emblem(cx, cy, r, ident):
    """The product emblem: a gear around a rising green arrow."""
    defs = "".join([
        radial(ident + "-disc", [(0, "#ffd46b"), (0.6, "#f5a623"), (1, "#d9800e")]),
        linear(ident + "-arrow", [(0, "#8ee36b"), (1, "#2e9e2e")]),
    ])
    teeth = []
    for k in range(8):
        a = math.radians(k * 45)
        x, y = cx + math.cos(a) * r * 0.93, cy + math.sin(a) * r * 0.93
        teeth.append(f'<rect x="{x - r * 0.17:.2f}" y="{y - r * 0.17:.2f}" width="{r * 0.34:.2f}" '
                     f'height="{r * 0.34:.2f}" rx="{r * 0.06:.2f}" fill="url(#{ident}-disc)" '
                     f'transform="rotate({k * 45 + 45} {x:.2f} {y:.2f})"/>')
    s = r / 20.0
    arrow = (f"M{cx - 5 * s:.2f} {cy + 9 * s:.2f} L{cx - 5 * s:.2f} {cy - 1 * s:.2f} "
             f"L{cx - 10 * s:.2f} {cy - 1 * s:.2f} L{cx:.2f} {cy - 12 * s:.2f} "
             f"L{cx + 10 * s:.2f} {cy - 1 * s:.2f} L{cx + 5 * s:.2f} {cy - 1 * s:.2f} "
             f"L{cx + 5 * s:.2f} {cy + 9 * s:.2f} Z")
    return defs, f"""{''.join(teeth)}
<circle cx="{cx}" cy="{cy}" r="{r * 0.86:.2f}" fill="url(#{ident}-disc)" stroke="#b86a08" stroke-width="{r * 0.04:.2f}"/>
<circle cx="{cx}" cy="{cy}" r="{r * 0.64:.2f}" fill="#12305c"/>
<circle cx="{cx}" cy="{cy}" r="{r * 0.64:.2f}" fill="none" stroke="#ffffff" stroke-opacity="0.25" stroke-width="{r * 0.05:.2f}"/>
<path d="{arrow}" fill="url(#{ident}-arrow)" stroke="#1d6e1d" stroke-width="{r * 0.04:.2f}" stroke-linejoin="round"/>"""


def product_logo():
    edefs, ebody = emblem(27, 38, 19, "pl")
    defs = "".join([
        linear("panel", [(0, "#0d2347"), (0.6, "#17396d"), (1, "#1f4a8a")]),
        linear("edge", [(0, "#5d8fd8"), (1, "#1f4a8a")]),
        edefs,
    ])
    body = f"""<defs>{defs}</defs>
<path d="M14 0 H158 V97 H0 V14 Q0 0 14 0 Z" fill="url(#panel)"/>
<path d="M14 0.5 H158" stroke="url(#edge)" stroke-width="1"/>
<path d="M0 97 V14 Q0 0 14 0" fill="none" stroke="#5d8fd8" stroke-width="1" opacity="0.8"/>
<path d="M0 60 C50 48 110 46 158 52 V97 H0 Z" fill="#ffffff" opacity="0.05"/>
{ebody}
<text x="51" y="40" font-family="{FONT}" font-size="19" font-weight="bold" fill="#ffffff" letter-spacing="0.2">Tandrel</text>
<text x="52" y="52" font-family="{FONT}" font-size="8.5" font-weight="bold" fill="#f5a623" letter-spacing="0.6">VERSION 2.0</text>
<rect x="8" y="63" width="142" height="1" fill="#ffffff" opacity="0.18"/>
<text x="79" y="74" text-anchor="middle" font-family="{FONT}" font-size="6.6" fill="#bcd3f5" letter-spacing="0.7">THE ULTIMATE DRIVER UTILITY</text>"""
    write("product-logo", svg(158, 97, body))


def program_icon():
    edefs, ebody = emblem(32, 33, 25, "pi")
    defs = linear("tile", [(0, "#2a5aa0"), (1, "#0f2a52")]) + edefs
    body = f"""<defs>{defs}</defs>
<rect x="2" y="2" width="60" height="60" rx="12" fill="url(#tile)"/>
<rect x="2.5" y="2.5" width="59" height="59" rx="11.5" fill="none" stroke="#6f9fe6" stroke-opacity="0.7"/>
<path d="M2 30 C20 22 44 20 62 24 V14 Q62 2 50 2 H14 Q2 2 2 14 Z" fill="#ffffff" opacity="0.08"/>
{ebody}"""
    write("program-icon", svg(64, 64, body))


def vexor_logo():
    defs = "".join([
        linear("shield", [(0, "#6fe3ff"), (1, "#1688c9")]),
        linear("word", [(0, "#ffffff"), (1, "#cfe6ff")]),
    ])
    body = f"""<defs>{defs}</defs>
<path d="M13 2 L23 6 V15 C23 23 18 29 13 32 C8 29 3 23 3 15 V6 Z" fill="url(#shield)" stroke="#0b4f80" stroke-width="1"/>
<path d="M13 4.5 L21 7.6 V15 C21 21 17.5 26 13 29 Z" fill="#ffffff" opacity="0.18"/>
<path d="M8 16.5 L11.6 20.5 L18.5 11.5" fill="none" stroke="#ffffff" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"/>
<text x="28" y="21" font-family="{FONT}" font-size="17" font-weight="bold" fill="url(#word)" letter-spacing="1.2">VEXOR</text>
<text x="29" y="31" font-family="{FONT}" font-size="6.4" fill="#7fd4ff" letter-spacing="1.6">TECHNOLOGY</text>"""
    write("vexor-logo", svg(119, 35, body))


def tick():
    defs = radial("g", [(0, "#9be870"), (0.7, "#3aa93a"), (1, "#23801f")])
    body = f"""<defs>{defs}</defs>
<circle cx="8" cy="8" r="7.2" fill="url(#g)" stroke="#1b6a1b" stroke-width="0.8"/>
<path d="M4.4 8.3 L7 10.9 L11.8 5.4" fill="none" stroke="#ffffff" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round"/>"""
    write("tick", svg(16, 16, body))


def separator():
    defs = linear("line", [(0, "#ffffff"), (0.08, "#9fb4d4"), (0.92, "#9fb4d4"), (1, "#ffffff")],
                  0, 0, 1, 0)
    body = f"""<defs>{defs}</defs>
<rect width="776" height="1" fill="url(#line)"/>"""
    text = svg(776, 1, body).replace("<svg ", '<svg preserveAspectRatio="none" ', 1)
    write("separator", text)


def tip_arrow(name, direction):
    defs = "".join([
        radial("g", [(0, "#a8f07d"), (0.6, "#43b443"), (1, "#25852a")], 0.4, 0.3, 0.8),
        linear("shine", [(0, "#ffffff"), (1, "#ffffff")]),
    ])
    if direction > 0:
        arrow = "M8 5.5 L14.5 10 L8 14.5 Z"
    else:
        arrow = "M12 5.5 L5.5 10 L12 14.5 Z"
    body = f"""<defs>{defs}</defs>
<circle cx="10" cy="10.5" r="9" fill="#000000" opacity="0.25"/>
<circle cx="10" cy="10" r="9" fill="url(#g)" stroke="#1c6b21" stroke-width="0.9"/>
<ellipse cx="10" cy="6" rx="6.2" ry="3.4" fill="#ffffff" opacity="0.35"/>
<path d="{arrow}" fill="#ffffff" stroke="#1c6b21" stroke-width="0.6" stroke-linejoin="round"/>"""
    write(name, svg(20, 20, body))


def hand_cursor():
    # The finger tip is at (11, 2); gui/pictures.cpp uses it as the hot spot.
    hand = ("M9.5 3.2 C9.5 1.4 12.5 1.4 12.5 3.2 V11.5 "
            "C12.6 10.2 15.4 10.2 15.5 11.6 V12.6 C15.7 11.4 18.4 11.4 18.5 12.8 V13.8 "
            "C18.8 12.7 21.4 12.8 21.5 14.2 V21 C21.5 24.5 19.6 27.5 19.6 29.5 H11.2 "
            "C11.2 27.6 9.4 26.2 7.8 23.8 L4.6 18.6 C3.6 17 5.6 15.4 7 16.6 L9.5 19.2 Z")
    body = f"""<path d="{hand}" fill="#ffffff" stroke="#000000" stroke-width="1.1" stroke-linejoin="round"/>
<path d="M12.5 11.5 V17 M15.5 12.6 V17 M18.5 13.8 V17" stroke="#000000" stroke-width="0.9" stroke-linecap="round"/>
<rect x="11.2" y="29.5" width="8.4" height="1.4" fill="#000000"/>"""
    write("hand-cursor", svg(32, 32, body))


def analysing_frames():
    defs = "".join([
        radial("chip", [(0, "#5f95e6"), (1, "#1b4687")], 0.35, 0.3, 0.9),
        radial("ring", [(0, "#ffffff"), (1, "#e8eef7")], 0.5, 0.5, 0.5),
    ])
    fades = [1.0, 0.72, 0.5, 0.34, 0.22, 0.15, 0.12, 0.12]
    for frame in range(8):
        dots = []
        for k in range(8):
            angle = math.radians(-90 + k * 45)
            x, y = 24 + math.cos(angle) * 18.5, 24 + math.sin(angle) * 18.5
            age = (frame - k) % 8
            radius = 3.6 if age == 0 else 3.1 if age < 3 else 2.7
            dots.append(f'<circle cx="{x:.2f}" cy="{y:.2f}" r="{radius}" fill="#2a6fd6" '
                        f'fill-opacity="{fades[age]}"/>')
        pins = []
        for k in range(3):
            offset = 18.5 + k * 5.5
            pins.append(f'<rect x="{offset:.1f}" y="14.2" width="1.8" height="3" fill="#8fa7c8"/>')
            pins.append(f'<rect x="{offset:.1f}" y="30.8" width="1.8" height="3" fill="#8fa7c8"/>')
            pins.append(f'<rect x="14.2" y="{offset:.1f}" width="3" height="1.8" fill="#8fa7c8"/>')
            pins.append(f'<rect x="30.8" y="{offset:.1f}" width="3" height="1.8" fill="#8fa7c8"/>')
        sweep = math.radians(-90 + frame * 45)
        sx, sy = 24 + math.cos(sweep) * 13, 24 + math.sin(sweep) * 13
        body = f"""<defs>{defs}</defs>
<circle cx="24" cy="24" r="15" fill="url(#ring)" stroke="#d3deee" stroke-width="1"/>
{''.join(pins)}
<rect x="17" y="17" width="14" height="14" rx="2.2" fill="url(#chip)" stroke="#123567" stroke-width="0.8"/>
<path d="M20 24 H22.5 L24 21 L25.5 27 L27 24 H28" fill="none" stroke="#aef08a" stroke-width="1.2" stroke-linejoin="round"/>
<circle cx="{sx:.2f}" cy="{sy:.2f}" r="1.3" fill="#f5a623"/>
{''.join(dots)}"""
        write(f"analysing-{frame + 1}", svg(48, 48, body))


def option_boxes():
    base = linear("face", [(0, "#ffffff"), (1, "#e3ebf6")])
    box = '<rect x="1.5" y="1.5" width="13" height="13" rx="2.5" fill="url(#face)" stroke="#5c7fb0"/>'
    write("option-unticked", svg(16, 16, f"<defs>{base}</defs>\n{box}"))
    check = ('<path d="M4.2 8.4 L7 11.2 L12.6 4.4" fill="none" stroke="#2f9a2f" stroke-width="2.2" '
             'stroke-linecap="round" stroke-linejoin="round"/>')
    write("option-ticked", svg(16, 16, f"<defs>{base}</defs>\n{box}\n{check}"))
    grey = linear("face", [(0, "#f1f1f1"), (1, "#dcdcdc")])
    off = ('<rect x="1.5" y="1.5" width="13" height="13" rx="2.5" fill="url(#face)" stroke="#a9a9a9"/>'
           '<path d="M5 8 H11" stroke="#b5b5b5" stroke-width="1.6" stroke-linecap="round"/>')
    write("option-unavailable", svg(16, 16, f"<defs>{grey}</defs>\n{off}"))


# --- the results list: 22 device categories ------------------------------------------------

def icon(name, defs, body):
    write(name, svg(16, 16, f"<defs>{defs}</defs>\n{body}"))


METAL = linear("metal", [(0, "#f4f6f9"), (1, "#b9c2cf")])
BLUE = linear("blue", [(0, "#6ea6f0"), (1, "#1f58b0")])
SCREEN = linear("screen", [(0, "#7fc2ff"), (1, "#1e5fb8")])
PCB = linear("pcb", [(0, "#4fbf6a"), (1, "#1d7a37")])
DARK = linear("dark", [(0, "#5b6573"), (1, "#2b313a")])


def category_icons():
    icons = {}
    # 1 computer
    icons[1] = (METAL + SCREEN, """
<rect x="0.5" y="2.5" width="10" height="8" rx="1" fill="url(#metal)" stroke="#4a5566"/>
<rect x="2" y="4" width="7" height="5" fill="url(#screen)"/>
<rect x="4" y="10.5" width="3" height="2" fill="#8994a3"/><rect x="2.5" y="12.5" width="6" height="1.5" rx="0.5" fill="#8994a3"/>
<rect x="11.5" y="3.5" width="4" height="11" rx="0.8" fill="url(#metal)" stroke="#4a5566"/>
<rect x="12.5" y="5" width="2" height="0.9" fill="#4a5566"/><circle cx="13.5" cy="12" r="0.8" fill="#35c04a"/>""")
    # 2 display adapter
    icons[2] = (PCB + DARK, """
<rect x="0.5" y="3.5" width="15" height="8" rx="0.8" fill="url(#pcb)" stroke="#145a28"/>
<circle cx="5.5" cy="7.5" r="3.2" fill="url(#dark)"/><circle cx="5.5" cy="7.5" r="1" fill="#c9d1dc"/>
<path d="M5.5 4.6 V6.5 M2.6 7.5 H4.5 M8.4 7.5 H6.5 M5.5 10.4 V8.5" stroke="#8a95a5" stroke-width="0.8"/>
<rect x="10" y="5" width="4" height="4" fill="#222a33"/>
<rect x="2" y="11.5" width="9" height="2" fill="#e0b84a" stroke="#9c7a1c" stroke-width="0.5"/>
<rect x="13" y="11.5" width="2" height="2.5" fill="#b9c2cf"/>""")
    # 3 disk drive
    icons[3] = (METAL, """
<rect x="1.5" y="3.5" width="13" height="10" rx="1.2" fill="url(#metal)" stroke="#4a5566"/>
<circle cx="7" cy="8.5" r="3.6" fill="#dfe5ee" stroke="#7b8797"/><circle cx="7" cy="8.5" r="0.9" fill="#7b8797"/>
<path d="M9 10.5 L12.5 12" stroke="#4a5566" stroke-width="1" stroke-linecap="round"/>
<circle cx="12.8" cy="5.3" r="0.7" fill="#35c04a"/>""")
    # 4 CD / DVD
    icons[4] = (radial("disc", [(0, "#ffffff"), (0.45, "#d9e6ff"), (0.7, "#f7d6ff"), (1, "#b8c8e8")], 0.4, 0.35, 0.8), """
<circle cx="8" cy="8" r="7" fill="url(#disc)" stroke="#7b8aa8"/>
<path d="M8 1.5 A6.5 6.5 0 0 1 14.5 8" fill="none" stroke="#ffffff" stroke-width="1.2" opacity="0.8"/>
<circle cx="8" cy="8" r="2.2" fill="#ffffff" stroke="#7b8aa8"/><circle cx="8" cy="8" r="0.9" fill="#7b8aa8"/>""")
    # 5 storage controller
    icons[5] = (linear("cyl", [(0, "#9fb0c6"), (0.5, "#eef2f7"), (1, "#8496ad")], 0, 0, 1, 0), """
<path d="M2.5 3.5 V12.5 A5.5 2 0 0 0 13.5 12.5 V3.5" fill="url(#cyl)" stroke="#4a5566"/>
<ellipse cx="8" cy="3.5" rx="5.5" ry="2" fill="#f4f6f9" stroke="#4a5566"/>
<path d="M2.5 6.5 A5.5 2 0 0 0 13.5 6.5 M2.5 9.5 A5.5 2 0 0 0 13.5 9.5" fill="none" stroke="#4a5566" stroke-width="0.8"/>
<circle cx="11.5" cy="11.6" r="0.7" fill="#35c04a"/>""")
    # 6 mouse
    icons[6] = (linear("mouse", [(0, "#ffffff"), (1, "#c3cad4")], 0, 0, 1, 1), """
<path d="M7 1.5 C3 2 3 5 3 8 C3 12 5 14.5 8 14.5 C11 14.5 13 12 13 8 C13 5 13 2 9 1.5" fill="url(#mouse)" stroke="#4a5566"/>
<path d="M3.2 6.5 H12.8 M8 1.5 V6.5" stroke="#4a5566" stroke-width="0.8"/>
<rect x="7.2" y="2.6" width="1.6" height="2.6" rx="0.8" fill="#2a6fd6"/>""")
    # 7 keyboard
    keys = "".join(f'<rect x="{1.6 + 2.3 * c:.1f}" y="{5.4 + 2.2 * r:.1f}" width="1.7" height="1.5" rx="0.3" fill="#ffffff" stroke="#8994a3" stroke-width="0.4"/>'
                   for r in range(2) for c in range(6))
    icons[7] = (METAL, f"""
<rect x="0.5" y="4" width="15" height="8.5" rx="1.2" fill="url(#metal)" stroke="#4a5566"/>
{keys}<rect x="4" y="9.9" width="8" height="1.5" rx="0.3" fill="#ffffff" stroke="#8994a3" stroke-width="0.4"/>""")
    # 8 PCI adapter card
    chips = '<rect x="3" y="4.5" width="4" height="3.5" fill="#222a33"/><rect x="8.5" y="4.5" width="2.5" height="2.5" fill="#222a33"/>'
    gold = "".join(f'<rect x="{2.5 + 1.2 * i:.1f}" y="11.5" width="0.7" height="2" fill="#e0b84a"/>' for i in range(9))
    icons[8] = (PCB, f"""
<path d="M0.5 3.5 H15.5 V11.5 H13 V13.5 H2 V11.5 H0.5 Z" fill="url(#pcb)" stroke="#145a28"/>
{chips}{gold}
<path d="M3 9.5 H12 M8 8 V10.5" stroke="#9ee0a9" stroke-width="0.6"/>
<rect x="13.2" y="2" width="2.3" height="10" fill="#b9c2cf" stroke="#6b7686" stroke-width="0.5"/>""")
    # 9 monitor
    icons[9] = (METAL + SCREEN, """
<rect x="0.5" y="1.5" width="15" height="10.5" rx="1.2" fill="url(#metal)" stroke="#4a5566"/>
<rect x="2" y="3" width="12" height="7.5" fill="url(#screen)"/>
<path d="M2 3 H9 L4 10.5 H2 Z" fill="#ffffff" opacity="0.2"/>
<path d="M6 12 H10 L11 14.5 H5 Z" fill="#8994a3"/>""")
    # 10 network
    icons[10] = (BLUE + radial("globe", [(0, "#b6e2ff"), (1, "#2b7bd1")], 0.35, 0.3, 0.8), """
<circle cx="8" cy="6.5" r="5.5" fill="url(#globe)" stroke="#1d4f8f"/>
<path d="M2.5 6.5 H13.5 M8 1 C5.5 3.5 5.5 9.5 8 12 M8 1 C10.5 3.5 10.5 9.5 8 12" fill="none" stroke="#e8f4ff" stroke-width="0.7"/>
<rect x="5" y="12.5" width="6" height="3" rx="0.5" fill="#3b4654"/>
<rect x="6" y="13.3" width="4" height="1.2" fill="#e0b84a"/>""")
    # 11 USB / ports
    icons[11] = (BLUE, """
<circle cx="8" cy="13.2" r="2" fill="#1f58b0"/>
<path d="M8 13 V2.5" stroke="#1f58b0" stroke-width="1.5"/>
<path d="M6 4 L8 1 L10 4 Z" fill="#1f58b0"/>
<path d="M8 10.5 L4 8 V5.6 M8 8.5 L12 6.5 V5" fill="none" stroke="#1f58b0" stroke-width="1.3" stroke-linejoin="round"/>
<circle cx="4" cy="5" r="1.3" fill="#1f58b0"/><rect x="10.8" y="3.6" width="2.4" height="2.4" fill="#1f58b0"/>""")
    # 12 sound
    icons[12] = (METAL, """
<path d="M1.5 5.5 H4.5 L8.5 2 V14 L4.5 10.5 H1.5 Z" fill="url(#metal)" stroke="#4a5566" stroke-linejoin="round"/>
<path d="M10.5 5.5 C11.6 6.6 11.6 9.4 10.5 10.5 M12.5 3.5 C14.6 5.6 14.6 10.4 12.5 12.5" fill="none" stroke="#2a6fd6" stroke-width="1.3" stroke-linecap="round"/>""")
    # 13 processor
    pins = "".join(f'<rect x="{3.5 + 2.5 * i}" y="0.5" width="1" height="2.2" fill="#c49a2c"/><rect x="{3.5 + 2.5 * i}" y="13.3" width="1" height="2.2" fill="#c49a2c"/>'
                   f'<rect x="0.5" y="{3.5 + 2.5 * i}" width="2.2" height="1" fill="#c49a2c"/><rect x="13.3" y="{3.5 + 2.5 * i}" width="2.2" height="1" fill="#c49a2c"/>'
                   for i in range(4))
    icons[13] = (DARK + linear("die", [(0, "#e8edf4"), (1, "#aab5c4")]), f"""
{pins}<rect x="2.5" y="2.5" width="11" height="11" rx="1" fill="url(#dark)"/>
<rect x="5" y="5" width="6" height="6" rx="0.6" fill="url(#die)"/>
<circle cx="4" cy="4" r="0.6" fill="#c9d1dc"/>""")
    # 14 system device: gear
    teeth = "".join(f'<rect x="7" y="0.8" width="2" height="3" rx="0.4" fill="url(#gear)" transform="rotate({a} 8 8)"/>' for a in range(0, 360, 45))
    icons[14] = (linear("gear", [(0, "#b7c3d3"), (1, "#5f6f85")]), f"""
{teeth}<circle cx="8" cy="8" r="5" fill="url(#gear)" stroke="#3f4c5e" stroke-width="0.8"/>
<circle cx="8" cy="8" r="2" fill="#ffffff" stroke="#3f4c5e" stroke-width="0.8"/>""")
    # 15 PCI system device: chipset on a board
    icons[15] = (PCB + DARK, """
<rect x="0.5" y="0.5" width="15" height="15" rx="1.5" fill="url(#pcb)" stroke="#145a28"/>
<path d="M2 4 H5 V2 M14 12 H11 V14 M2 12 H4 M12 2 V4 H14" fill="none" stroke="#9ee0a9" stroke-width="0.7"/>
<rect x="4.5" y="4.5" width="7" height="7" rx="0.6" fill="url(#dark)"/>
<path d="M6 8 L7.5 9.5 L10 6.5" fill="none" stroke="#aef08a" stroke-width="1.1" stroke-linecap="round"/>""")
    # 16 battery
    icons[16] = (linear("cell", [(0, "#9be870"), (1, "#2e9e2e")]), """
<rect x="1.5" y="4.5" width="12" height="7" rx="1" fill="#ffffff" stroke="#4a5566"/>
<rect x="13.5" y="6.3" width="1.8" height="3.4" rx="0.4" fill="#4a5566"/>
<rect x="3" y="6" width="7" height="4" fill="url(#cell)"/>""")
    # 17 other device
    icons[17] = (METAL, f"""
<rect x="1.5" y="2.5" width="13" height="11" rx="1.5" fill="url(#metal)" stroke="#4a5566"/>
<text x="8" y="12" text-anchor="middle" font-family="{FONT}" font-size="9.5" font-weight="bold" fill="#2a6fd6">?</text>""")
    # 18 wireless
    icons[18] = (BLUE, """
<circle cx="8" cy="12.5" r="1.6" fill="#1f58b0"/>
<path d="M4.6 9.2 C6.5 7.3 9.5 7.3 11.4 9.2 M2.4 6.8 C5.5 3.8 10.5 3.8 13.6 6.8 M0.6 4.4 C4.6 0.6 11.4 0.6 15.4 4.4" fill="none" stroke="#1f58b0" stroke-width="1.4" stroke-linecap="round"/>""")
    # 19 smart card
    icons[19] = (linear("card", [(0, "#ffffff"), (1, "#cfdcee")]), """
<rect x="0.5" y="3" width="15" height="10" rx="1.4" fill="url(#card)" stroke="#4a5566"/>
<rect x="2.5" y="5.5" width="4" height="3.2" rx="0.6" fill="#e0b84a" stroke="#9c7a1c" stroke-width="0.5"/>
<path d="M2.5 11 H10 M9 6 H13.5 M9 8 H12" stroke="#6b7686" stroke-width="0.9"/>""")
    # 20 printer
    icons[20] = (METAL, """
<rect x="4" y="1.5" width="8" height="5" fill="#ffffff" stroke="#4a5566"/>
<rect x="0.5" y="5.5" width="15" height="6.5" rx="1.2" fill="url(#metal)" stroke="#4a5566"/>
<rect x="3.5" y="10" width="9" height="5" fill="#ffffff" stroke="#4a5566"/>
<path d="M5 12 H11 M5 13.5 H9" stroke="#8994a3" stroke-width="0.7"/>
<circle cx="13" cy="7.6" r="0.7" fill="#35c04a"/>""")
    # 21 handheld
    icons[21] = (DARK + SCREEN, """
<rect x="3.5" y="0.5" width="9" height="15" rx="1.6" fill="url(#dark)"/>
<rect x="5" y="2" width="6" height="7.5" fill="url(#screen)"/>
<circle cx="6.2" cy="12.3" r="0.9" fill="#c9d1dc"/><circle cx="9.8" cy="12.3" r="0.9" fill="#c9d1dc"/>""")
    # 22 imaging: camera
    icons[22] = (DARK + radial("lens", [(0, "#a8d2ff"), (0.5, "#1f58b0"), (1, "#0c1d38")], 0.4, 0.35, 0.7), """
<path d="M5 3.5 L6.2 2 H9.8 L11 3.5 Z" fill="#3b4654"/>
<rect x="0.5" y="3.5" width="15" height="10" rx="1.6" fill="url(#dark)"/>
<circle cx="8" cy="8.5" r="3.6" fill="#c9d1dc"/><circle cx="8" cy="8.5" r="2.7" fill="url(#lens)"/>
<rect x="12" y="4.8" width="2" height="1.2" fill="#f5a623"/>""")
    for index, (defs, body) in icons.items():
        icon(f"category-{index:02d}", defs, body.strip())


# --- the progress dialog and the installation wait dialog ---------------------------------

def transfer_pictures():
    folder = linear("folder", [(0, "#ffe08a"), (1, "#e9a923")])
    back = linear("back", [(0, "#f7cf63"), (1, "#d99618")])
    rest = f"""<defs>{folder}{back}</defs>
<path d="M2 7 H10 L12.5 9.5 H26 V27 H2 Z" fill="url(#back)" stroke="#a36a0c"/>
<rect x="2" y="12" width="24" height="15" fill="url(#folder)" stroke="#a36a0c"/>
<path d="M3 13.5 H25" stroke="#ffffff" stroke-opacity="0.6"/>"""
    write("transfer-rest", svg(28, 31, rest))
    glow = radial("glow", [(0, "#fff6c4"), (1, "#ffffff")], 0.5, 0.5, 0.5)
    active = f"""<defs>{folder}{back}{glow}</defs>
<circle cx="14" cy="14" r="13.5" fill="url(#glow)" opacity="0.9"/>
<path d="M2 7 H10 L12.5 9.5 H26 V27 H2 Z" fill="url(#back)" stroke="#a36a0c"/>
<rect x="6" y="5" width="15" height="14" fill="#ffffff" stroke="#8994a3" transform="rotate(-6 13 12)"/>
<path d="M9 9 H18 M9 11.5 H18 M9 14 H15" stroke="#2a6fd6" stroke-width="0.9" transform="rotate(-6 13 12)"/>
<path d="M4.5 13 H28 L25.5 27 H2 Z" fill="url(#folder)" stroke="#a36a0c"/>"""
    write("transfer-active", svg(28, 31, active))
    page = linear("page", [(0, "#ffffff"), (1, "#dfe8f5")])
    item = f"""<defs>{page}</defs>
<path d="M3.5 1.5 H11 L14.5 5 V15.5 H3.5 Z" fill="url(#page)" stroke="#4a5566"/>
<path d="M11 1.5 V5 H14.5" fill="#c9d4e4" stroke="#4a5566"/>
<path d="M5.5 7.5 H12.5 M5.5 9.5 H12.5 M5.5 11.5 H10.5" stroke="#2a6fd6" stroke-width="0.9"/>"""
    write("transfer-item", svg(18, 17, item))


def install_pictures():
    info = f"""<circle cx="8" cy="8" r="7" fill="#ffffff" stroke="#1f4a8a"/>
<circle cx="8" cy="4.6" r="1.2" fill="#1f58b0"/>
<rect x="6.9" y="6.6" width="2.2" height="5.8" rx="0.6" fill="#1f58b0"/>"""
    write("install-info", svg(16, 16, info))
    defs = "".join([
        linear("box", [(0, "#6ea6f0"), (1, "#1f4a8a")]),
        linear("side", [(0, "#3f78c8"), (1, "#163868")]),
        radial("disc", [(0, "#ffffff"), (0.5, "#d9e6ff"), (1, "#b8c8e8")], 0.4, 0.35, 0.8),
    ])
    body = f"""<defs>{defs}</defs>
<path d="M3 9 L16 4 L29 9 L16 14 Z" fill="#9cc3f5" stroke="#163868" stroke-width="0.8"/>
<path d="M3 9 L16 14 V30 L3 25 Z" fill="url(#box)" stroke="#163868" stroke-width="0.8"/>
<path d="M29 9 L16 14 V30 L29 25 Z" fill="url(#side)" stroke="#163868" stroke-width="0.8"/>
<circle cx="22.5" cy="8" r="6.5" fill="url(#disc)" stroke="#6b7c9c" stroke-width="0.8"/>
<circle cx="22.5" cy="8" r="1.8" fill="#ffffff" stroke="#6b7c9c" stroke-width="0.6"/>
<path d="M6 16 L13 19 M6 19 L11 21" stroke="#ffffff" stroke-opacity="0.7" stroke-width="1"/>"""
    write("installer", svg(32, 32, body))


def dialog_icons():
    blue = radial("b", [(0, "#8cc0ff"), (0.7, "#2a6fd6"), (1, "#1a4d9c")], 0.38, 0.3, 0.8)
    write("dialog-information", svg(32, 32, f"""<defs>{blue}</defs>
<circle cx="16" cy="16.6" r="14.5" fill="#000000" opacity="0.18"/>
<circle cx="16" cy="16" r="14.5" fill="url(#b)" stroke="#163e7c"/>
<circle cx="16" cy="9" r="2.4" fill="#ffffff"/>
<rect x="13.8" y="13" width="4.4" height="12" rx="1.2" fill="#ffffff"/>"""))
    write("dialog-question", svg(32, 32, f"""<defs>{blue}</defs>
<circle cx="16" cy="16.6" r="14.5" fill="#000000" opacity="0.18"/>
<circle cx="16" cy="16" r="14.5" fill="url(#b)" stroke="#163e7c"/>
<path d="M11 12.2 C11 8.6 13.3 7 16.1 7 C19.2 7 21.3 8.9 21.3 11.6 C21.3 15.4 16.9 15.5 16.9 19.2" fill="none" stroke="#ffffff" stroke-width="3.4" stroke-linecap="round"/>
<circle cx="16.9" cy="24.3" r="2.2" fill="#ffffff"/>"""))
    yellow = linear("y", [(0, "#ffe066"), (1, "#f0a30a")])
    write("dialog-exclamation", svg(32, 32, f"""<defs>{yellow}</defs>
<path d="M16 2.5 L30.5 28.5 H1.5 Z" fill="url(#y)" stroke="#9c6a05" stroke-width="1.2" stroke-linejoin="round"/>
<rect x="14.2" y="10" width="3.6" height="11" rx="1.2" fill="#2b2b2b"/>
<circle cx="16" cy="24.6" r="2" fill="#2b2b2b"/>"""))
    red = radial("r", [(0, "#ff9a8a"), (0.7, "#dc3020"), (1, "#a51c10")], 0.38, 0.3, 0.8)
    write("dialog-critical", svg(32, 32, f"""<defs>{red}</defs>
<circle cx="16" cy="16.6" r="14.5" fill="#000000" opacity="0.18"/>
<circle cx="16" cy="16" r="14.5" fill="url(#r)" stroke="#7d140b"/>
<path d="M10.5 10.5 L21.5 21.5 M21.5 10.5 L10.5 21.5" stroke="#ffffff" stroke-width="3.6" stroke-linecap="round"/>"""))


def main():
    background()
    product_logo()
    program_icon()
    vexor_logo()
    tick()
    separator()
    tip_arrow("tip-previous", -1)
    tip_arrow("tip-next", 1)
    hand_cursor()
    analysing_frames()
    option_boxes()
    category_icons()
    transfer_pictures()
    install_pictures()
    dialog_icons()


if __name__ == "__main__":
    main()
