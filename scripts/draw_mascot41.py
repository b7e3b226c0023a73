#!/usr/bin/env python3
"""Draws the home screen's mascot, an onion agent in a headset, as SVG.

Writes app/art/mascot41/<pose>/body.svg (560 x 933) and head_00.svg ... head_12.svg, each head
cut to its rectangle in the body's pixel space (HEADS below, the same table as the app's
mascotHeadRect). Head frame n looks (n - 6) * 2.5 degrees to the side; frame 6 straight ahead.
The build renders these drawings into WebP (app/art/CMakeLists.txt). Run after changing a pose:

    python3 scripts/draw_mascot41.py
"""
import math
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'app', 'art', 'mascot41')
W, H = 560, 933


def fixed(x0, y, w, h, step=2.7):
    """Thirteen rectangles of one size whose left edge moves with the head's turn."""
    return [(round(x0 - n * step), y, w, h) for n in range(13)]


HEADS = {
    'off': [(173, 47, 284, 345), (172, 47, 284, 345), (170, 47, 284, 345), (165, 47, 288, 345),
            (160, 47, 291, 345), (156, 47, 293, 345), (152, 48, 295, 344), (148, 48, 296, 344),
            (144, 48, 298, 344), (141, 48, 298, 344), (138, 48, 298, 344), (136, 48, 297, 344),
            (134, 48, 297, 344)],
    'connecting': [(169, 48, 333, 368), (166, 48, 336, 368), (165, 48, 339, 368), (161, 48, 343, 368),
                   (156, 48, 348, 368), (150, 48, 354, 368), (146, 48, 358, 368), (141, 48, 362, 368),
                   (138, 48, 364, 368), (135, 48, 367, 368), (131, 49, 370, 367), (129, 49, 371, 367),
                   (127, 49, 372, 367)],
    'on': [(158, 48, 285, 344), (157, 48, 285, 344), (151, 48, 288, 344), (147, 48, 290, 344),
           (142, 48, 292, 344), (138, 48, 293, 344), (135, 48, 294, 344), (131, 48, 295, 344),
           (128, 48, 295, 344), (126, 48, 294, 344), (124, 48, 293, 344), (122, 48, 293, 344),
           (121, 48, 293, 344)],
    'disconnecting': fixed(180, 45, 326, 371),
    'error': fixed(165, 40, 300, 352),
    'nosub': fixed(165, 30, 310, 362),
    'login': fixed(165, 44, 300, 348),
}

ONION_DEFS = '''
  <radialGradient id="bulb" cx="0.36" cy="0.38" r="0.75">
    <stop offset="0" stop-color="#F6B3D0"/>
    <stop offset="0.45" stop-color="#D45C97"/>
    <stop offset="1" stop-color="#7A2460"/>
  </radialGradient>
  <linearGradient id="leaf" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#9BE889"/>
    <stop offset="1" stop-color="#2E9A58"/>
  </linearGradient>
  <linearGradient id="band" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#4A5366"/>
    <stop offset="1" stop-color="#232833"/>
  </linearGradient>
  <radialGradient id="cup" cx="0.4" cy="0.35" r="0.8">
    <stop offset="0" stop-color="#56607A"/>
    <stop offset="1" stop-color="#1E232D"/>
  </radialGradient>
'''

BODY_DEFS = '''
  <linearGradient id="jacket" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#5278A6"/>
    <stop offset="1" stop-color="#2F4A6E"/>
  </linearGradient>
  <linearGradient id="trousers" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2C3A50"/>
    <stop offset="1" stop-color="#1F2939"/>
  </linearGradient>
  <radialGradient id="glove" cx="0.38" cy="0.32" r="0.8">
    <stop offset="0" stop-color="#FFFFFF"/>
    <stop offset="1" stop-color="#DCD8CF"/>
  </radialGradient>
  <linearGradient id="gold" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#FFE08A"/>
    <stop offset="1" stop-color="#D99A2B"/>
  </linearGradient>
'''

INK = '#2A1630'


def svg(view, size, defs, body):
    x, y, w, h = view
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size[0]}" height="{size[1]}" '
            f'viewBox="{x} {y} {w} {h}">\n<defs>{defs}</defs>\n{body}\n</svg>\n')


# ---------------------------------------------------------------- head

class Head:
    """The onion's bulb and everything on it, turned by `yaw` degrees (positive: to the left)."""

    def __init__(self, pose, frame, rect):
        self.pose = pose
        self.frame = frame
        x, y, w, h = rect
        # The bulb's centre follows the rectangle's turn; poses with something beside the head
        # (the connecting signal) keep the bulb left of the rectangle's centre.
        extra = {'connecting': 58, 'disconnecting': 28, 'nosub': 10}.get(pose, 0)
        self.cx = x + (w - extra) / 2
        self.top = y
        self.bottom = y + h - 8 if pose != 'nosub' else y + h - 8
        self.rx = 112
        self.ry = 114
        self.cy = self.bottom - self.ry
        self.yaw = math.radians((frame - 6) * 2.5 * 1.6)

    def px(self, phi, r=1.0):
        """Horizontal position of a point at angle phi around the bulb, turned by the yaw."""
        return self.cx + self.rx * r * math.sin(phi + self.yaw)

    def squash(self, phi):
        return max(0.25, math.cos(phi + self.yaw))

    def bulb_path(self):
        cx, cy, rx, ry = self.cx, self.cy, self.rx, self.ry
        tip = self.top + 102 + (0 if self.pose != 'nosub' else 10)
        return (f'M{cx:.1f},{tip:.1f} '
                f'C{cx + 26:.1f},{tip + 34:.1f} {cx + rx:.1f},{cy - 96:.1f} {cx + rx:.1f},{cy:.1f} '
                f'C{cx + rx:.1f},{cy + ry * 0.62:.1f} {cx + rx * 0.56:.1f},{cy + ry:.1f} {cx:.1f},{cy + ry:.1f} '
                f'C{cx - rx * 0.56:.1f},{cy + ry:.1f} {cx - rx:.1f},{cy + ry * 0.62:.1f} {cx - rx:.1f},{cy:.1f} '
                f'C{cx - rx:.1f},{cy - 96:.1f} {cx - 26:.1f},{tip + 34:.1f} {cx:.1f},{tip:.1f} Z'), tip

    def sprouts(self, tip):
        cx = self.cx + 6 * math.sin(self.yaw)
        droop = {'off': 0.45, 'error': 0.35, 'disconnecting': 0.3}.get(self.pose, 0.0)
        top = self.top + 6
        out = []
        # Three blades: the middle one upright, the outer ones leaning out (drooping when tired).
        blades = [(-1, 0.9), (0, 1.0), (1, 0.9)]
        for side, length in blades:
            bx = cx + side * 8
            lean = side * (34 + 26 * droop)
            tx = bx + lean
            ty = top + (1 - length) * 60 + abs(side) * (18 + 40 * droop)
            out.append(
                f'<path d="M{bx - 9:.1f},{tip + 6:.1f} C{bx - 10 + lean * 0.2:.1f},{tip - 40:.1f} '
                f'{tx - 8:.1f},{ty + 30:.1f} {tx:.1f},{ty:.1f} '
                f'C{tx + 6:.1f},{ty + 34:.1f} {bx + 10 + lean * 0.3:.1f},{tip - 34:.1f} {bx + 9:.1f},{tip + 6:.1f} Z" '
                f'fill="url(#leaf)" stroke="#23794A" stroke-width="3" stroke-linejoin="round"/>')
        return '\n'.join(out)

    def layers(self):
        out = []
        for u in (-0.72, -0.42, 0.42, 0.72):
            phi = math.asin(u)
            xb = self.px(phi, 0.98)
            xm = self.px(phi, 1.0)
            if math.cos(phi + self.yaw) < 0.15:
                continue
            tip = self.top + 130
            out.append(f'<path d="M{self.cx + u * 20:.1f},{tip:.1f} Q{xm + (xm - self.cx) * 0.12:.1f},{self.cy - 20:.1f} '
                       f'{xb * 0.55 + self.cx * 0.45:.1f},{self.cy + self.ry - 6:.1f}" fill="none" '
                       f'stroke="#F7A9CC" stroke-opacity="0.45" stroke-width="4" stroke-linecap="round"/>')
        return '\n'.join(out)

    def cup(self, side):
        phi = side * 1.42
        vis = math.cos(phi + self.yaw)
        x = self.cx + (self.rx + 6) * math.sin(phi + self.yaw) * 1.02
        y = self.cy - 8
        rx = 20 + 10 * max(0.0, min(1.0, vis + 0.45))
        return x, y, rx, 42

    def headset(self):
        lx, ly, lrx, lry = self.cup(-1)
        rx_, ry_, rrx, rry = self.cup(1)
        arc_top = self.top + 118
        band = (f'<path d="M{lx:.1f},{ly - 20:.1f} C{lx - 6:.1f},{arc_top - 40:.1f} {rx_ + 6:.1f},{arc_top - 40:.1f} '
                f'{rx_:.1f},{ry_ - 20:.1f}" fill="none" stroke="url(#band)" stroke-width="15" stroke-linecap="round"/>'
                f'<path d="M{lx + 3:.1f},{ly - 30:.1f} C{lx:.1f},{arc_top - 30:.1f} {rx_:.1f},{arc_top - 30:.1f} '
                f'{rx_ - 3:.1f},{ry_ - 30:.1f}" fill="none" stroke="#7C879E" stroke-opacity="0.6" stroke-width="3" '
                f'stroke-linecap="round"/>')
        cups = []
        for (x, y, rx, ry), side in (((lx, ly, lrx, lry), -1), ((rx_, ry_, rrx, rry), 1)):
            cups.append(f'<ellipse cx="{x:.1f}" cy="{y:.1f}" rx="{rx:.1f}" ry="{ry}" fill="url(#cup)" '
                        f'stroke="#151920" stroke-width="3"/>'
                        f'<ellipse cx="{x + side * rx * 0.18:.1f}" cy="{y:.1f}" rx="{rx * 0.45:.1f}" ry="{ry * 0.6:.1f}" '
                        f'fill="none" stroke="#51E57E" stroke-width="4"/>')
        return band, '\n'.join(cups)

    def mic(self):
        lx, ly, lrx, _ = self.cup(-1)
        mouth_x = self.px(0, 0.9)
        mouth_y = self.cy + 52
        if self.pose in ('off', 'nosub'):
            # Parked: the boom swung up beside the head.
            d = f'M{lx:.1f},{ly - 8:.1f} Q{lx - 34:.1f},{ly - 60:.1f} {lx - 18:.1f},{ly - 122:.1f}'
            tip = (lx - 18, ly - 122)
        else:
            d = (f'M{lx + 6:.1f},{ly + 28:.1f} Q{lx + 8:.1f},{mouth_y + 30:.1f} '
                 f'{mouth_x - 34:.1f},{mouth_y + 10:.1f}')
            tip = (mouth_x - 34, mouth_y + 10)
        lit = '#51E57E' if self.pose in ('on', 'connecting', 'login') else '#8A93A6'
        return (f'<path d="{d}" fill="none" stroke="#232833" stroke-width="8" stroke-linecap="round"/>'
                f'<ellipse cx="{tip[0]:.1f}" cy="{tip[1]:.1f}" rx="12" ry="10" fill="#232833"/>'
                f'<ellipse cx="{tip[0]:.1f}" cy="{tip[1]:.1f}" rx="6.5" ry="5.5" fill="{lit}"/>')

    def eye(self, side):
        phi = side * 0.4
        x = self.px(phi, 0.95)
        y = self.cy - 8
        sq = self.squash(phi)
        rx, ry = 23 * sq, 28
        look = 5 * math.sin(self.yaw) * 3
        pose = self.pose
        parts = []
        if pose == 'on':
            # Closed with joy: upturned arcs.
            parts.append(f'<path d="M{x - rx:.1f},{y + 6:.1f} Q{x:.1f},{y - 24:.1f} {x + rx:.1f},{y + 6:.1f}" '
                         f'fill="none" stroke="{INK}" stroke-width="7" stroke-linecap="round"/>')
            return '\n'.join(parts)
        parts.append(f'<ellipse cx="{x:.1f}" cy="{y:.1f}" rx="{rx:.1f}" ry="{ry}" fill="#FFFFFF" '
                     f'stroke="{INK}" stroke-width="3.5"/>')
        gaze = {'connecting': (4, -9), 'error': (0, 2), 'nosub': (-7, -8), 'login': (3, 2),
                'disconnecting': (-3, 6), 'off': (0, 8)}.get(pose, (0, 0))
        pr = 13 if pose != 'error' else 9
        px, py = x + (gaze[0] + look) * sq, y + gaze[1]
        parts.append(f'<ellipse cx="{px:.1f}" cy="{py:.1f}" rx="{pr * sq:.1f}" ry="{pr}" fill="{INK}"/>')
        parts.append(f'<circle cx="{px - 4 * sq:.1f}" cy="{py - 5:.1f}" r="4.5" fill="#FFFFFF"/>')
        if pose in ('off', 'disconnecting'):
            # Heavy lids: the upper part of the eye under bulb-coloured skin.
            lid = 0.55 if pose == 'off' else 0.3
            ly = y - ry + 2 * ry * lid
            parts.append(f'<path d="M{x - rx - 2:.1f},{y - 2:.1f} A{rx + 2:.1f},{ry + 2} 0 0 1 {x + rx + 2:.1f},{y - 2:.1f} '
                         f'L{x + rx + 2:.1f},{ly:.1f} L{x - rx - 2:.1f},{ly:.1f} Z" fill="#C9528E"/>')
            parts.append(f'<path d="M{x - rx:.1f},{ly:.1f} Q{x:.1f},{ly + 6:.1f} {x + rx:.1f},{ly:.1f}" fill="none" '
                         f'stroke="{INK}" stroke-width="4" stroke-linecap="round"/>')
        return '\n'.join(parts)

    def brows(self):
        pose = self.pose
        shapes = {
            'error': (14, -10), 'nosub': (-8, 10), 'connecting': (-3, -3), 'login': (-4, -4),
            'disconnecting': (6, -4), 'off': (0, 0), 'on': (-6, -6),
        }
        inner, outer = shapes.get(pose, (0, 0))
        out = []
        for side in (-1, 1):
            phi = side * 0.4
            x = self.px(phi, 0.95)
            y = self.cy - 52
            sq = self.squash(phi)
            if pose == 'nosub' and side == 1:
                inner_s, outer_s = -10, -16  # one brow raised
            else:
                inner_s, outer_s = inner, outer
            ix, ox = x - side * 18 * sq, x + side * 18 * sq
            out.append(f'<path d="M{ix:.1f},{y - inner_s * 0.6:.1f} Q{x:.1f},{y - 8 + min(inner_s, outer_s) * 0.3:.1f} '
                       f'{ox:.1f},{y - outer_s * 0.6:.1f}" fill="none" stroke="{INK}" stroke-width="6" stroke-linecap="round"/>')
        return '\n'.join(out)

    def mouth(self):
        x = self.px(0, 0.95)
        y = self.cy + 50
        sq = self.squash(0)
        pose = self.pose
        if pose == 'on':
            w = 30 * sq
            return (f'<path d="M{x - w:.1f},{y - 6:.1f} Q{x:.1f},{y - 2:.1f} {x + w:.1f},{y - 6:.1f} '
                    f'Q{x + w * 0.8:.1f},{y + 30:.1f} {x:.1f},{y + 30:.1f} Q{x - w * 0.8:.1f},{y + 30:.1f} {x - w:.1f},{y - 6:.1f} Z" '
                    f'fill="#5A1238" stroke="{INK}" stroke-width="4" stroke-linejoin="round"/>'
                    f'<path d="M{x - w * 0.45:.1f},{y + 22:.1f} Q{x:.1f},{y + 10:.1f} {x + w * 0.45:.1f},{y + 22:.1f} '
                    f'Q{x:.1f},{y + 30:.1f} {x - w * 0.45:.1f},{y + 22:.1f} Z" fill="#FF7FA8"/>')
        if pose == 'connecting':
            return (f'<ellipse cx="{x:.1f}" cy="{y + 6:.1f}" rx="{9 * sq:.1f}" ry="11" fill="#5A1238" '
                    f'stroke="{INK}" stroke-width="4"/>')
        if pose == 'error':
            w = 24 * sq
            return (f'<path d="M{x - w:.1f},{y + 8:.1f} q{w / 4:.1f},-10 {w / 2:.1f},0 t{w / 2:.1f},0 t{w / 2:.1f},0 '
                    f't{w / 2:.1f},0" fill="none" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>')
        if pose == 'nosub':
            return (f'<path d="M{x - 14 * sq:.1f},{y + 8:.1f} Q{x + 4 * sq:.1f},{y + 2:.1f} {x + 18 * sq:.1f},{y - 2:.1f}" '
                    f'fill="none" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>')
        if pose == 'off':
            return (f'<path d="M{x - 12 * sq:.1f},{y + 6:.1f} Q{x:.1f},{y + 10:.1f} {x + 12 * sq:.1f},{y + 6:.1f}" '
                    f'fill="none" stroke="{INK}" stroke-width="5" stroke-linecap="round"/>')
        # login and disconnecting: a soft smile
        w = 20 * sq
        return (f'<path d="M{x - w:.1f},{y:.1f} Q{x:.1f},{y + 18:.1f} {x + w:.1f},{y:.1f}" fill="none" '
                f'stroke="{INK}" stroke-width="5" stroke-linecap="round"/>')

    def cheeks(self):
        out = []
        for side in (-1, 1):
            phi = side * 0.62
            if math.cos(phi + self.yaw) < 0.3:
                continue
            x = self.px(phi, 0.92)
            out.append(f'<ellipse cx="{x:.1f}" cy="{self.cy + 30:.1f}" rx="{17 * self.squash(phi):.1f}" ry="10" '
                       f'fill="#FF8FB8" fill-opacity="{0.55 if self.pose == "on" else 0.35}"/>')
        return '\n'.join(out)

    def extras(self):
        pose = self.pose
        if pose == 'connecting':
            # Signal arcs beside the right ear cup.
            x, y, rx, _ = self.cup(1)
            arcs = []
            for i, r in enumerate((30, 48, 66)):
                arcs.append(f'<path d="M{x + rx + r * 0.55:.1f},{y - r * 0.8:.1f} A{r},{r} 0 0 1 {x + rx + r * 0.55:.1f},'
                            f'{y + r * 0.8:.1f}" fill="none" stroke="#FFB84D" stroke-opacity="{1 - i * 0.25:.2f}" '
                            f'stroke-width="7" stroke-linecap="round"/>')
            return '\n'.join(arcs)
        if pose == 'error':
            x = self.px(0.95, 1.0) + 8
            y = self.cy - 70
            return (f'<path d="M{x:.1f},{y:.1f} C{x - 12:.1f},{y + 22:.1f} {x - 14:.1f},{y + 36:.1f} {x:.1f},{y + 38:.1f} '
                    f'C{x + 14:.1f},{y + 36:.1f} {x + 12:.1f},{y + 22:.1f} {x:.1f},{y:.1f} Z" fill="#8FD3FF" '
                    f'stroke="#3A8CC4" stroke-width="3"/>')
        if pose == 'disconnecting':
            # A small "z" drifting off.
            x = self.cx + self.rx + 4
            y = self.top + 110
            return (f'<path d="M{x:.1f},{y:.1f} h18 l-18,20 h18" fill="none" stroke="#9AA7C7" stroke-width="5" '
                    f'stroke-linecap="round" stroke-linejoin="round"/>')
        if pose == 'nosub':
            x = self.cx + self.rx - 6
            y = self.top + 62
            return (f'<path d="M{x:.1f},{y:.1f} q0,-20 18,-20 q18,0 18,16 q0,12 -16,18 v12" fill="none" stroke="#FFB84D" '
                    f'stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>'
                    f'<circle cx="{x + 20:.1f}" cy="{y + 44:.1f}" r="5.5" fill="#FFB84D"/>')
        return ''

    def draw(self):
        path, tip = self.bulb_path()
        band, cups = self.headset()
        return '\n'.join([
            self.sprouts(tip),
            band,
            f'<path d="{path}" fill="url(#bulb)" stroke="#5C1A49" stroke-width="4" stroke-linejoin="round"/>',
            # the bulb's rim light and root tuft
            f'<path d="M{self.cx - self.rx * 0.78:.1f},{self.cy - 30:.1f} Q{self.cx - self.rx * 0.7:.1f},{self.cy - 90:.1f} '
            f'{self.cx - 34:.1f},{self.cy - 118:.1f}" fill="none" stroke="#FFFFFF" stroke-opacity="0.45" stroke-width="8" '
            f'stroke-linecap="round"/>',
            self.layers(),
            self.cheeks(),
            self.eye(-1), self.eye(1),
            self.brows(),
            self.mouth(),
            cups,
            self.mic(),
            self.extras(),
        ])


# ---------------------------------------------------------------- body

SHOULDER_L = (222, 402)
SHOULDER_R = (378, 402)

ARMS = {
    # (elbow, hand, glove shape) per side: left is the viewer's left.
    'off': {'l': ((196, 520), (194, 612), 'fist'), 'r': ((404, 520), (406, 612), 'fist')},
    'connecting': {'l': ((196, 520), (196, 610), 'fist'), 'r': ((462, 430), (452, 318), 'open')},
    'on': {'l': ((142, 452), (128, 344), 'thumb'), 'r': ((420, 518), (380, 580), 'fist')},
    'disconnecting': {'l': ((198, 520), (196, 612), 'fist'), 'r': ((470, 410), (488, 300), 'wave')},
    'error': {'l': ((150, 478), (104, 414), 'open'), 'r': ((450, 478), (496, 414), 'open')},
    'nosub': {'l': ((196, 520), (196, 612), 'fist'), 'r': ((420, 520), (372, 548), 'card')},
    'login': {'l': ((196, 520), (196, 612), 'fist'), 'r': ((476, 520), (482, 446), 'key')},
}


def glove(x, y, shape, side):
    base = (f'<circle cx="{x}" cy="{y}" r="27" fill="url(#glove)" stroke="#6D6A64" stroke-width="3.5"/>')
    if shape == 'thumb':
        return (base + f'<rect x="{x - 8}" y="{y - 56}" width="17" height="36" rx="8.5" fill="url(#glove)" '
                f'stroke="#6D6A64" stroke-width="3.5"/>'
                f'<path d="M{x - 16},{y - 6} h30 M{x - 16},{y + 6} h30" stroke="#B9B4AA" stroke-width="3" stroke-linecap="round"/>')
    if shape in ('open', 'wave'):
        fingers = []
        for i, a in enumerate((-50, -20, 10, 40)):
            ang = math.radians(a - 90 + (15 if shape == 'wave' else 0))
            fx, fy = x + 30 * math.cos(ang), y + 30 * math.sin(ang)
            fingers.append(f'<ellipse cx="{fx:.1f}" cy="{fy:.1f}" rx="8.5" ry="14" transform="rotate({a + (15 if shape == "wave" else 0)} {fx:.1f} {fy:.1f})" '
                           f'fill="url(#glove)" stroke="#6D6A64" stroke-width="3.5"/>')
        return ''.join(fingers) + base
    if shape == 'card':
        return (f'<g transform="rotate(-12 {x} {y})"><rect x="{x - 62}" y="{y - 86}" width="104" height="68" rx="10" '
                f'fill="#F4F7FB" stroke="#8994A8" stroke-width="4" stroke-dasharray="10 7"/>'
                f'<rect x="{x - 48}" y="{y - 72}" width="26" height="18" rx="4" fill="#D7DEE8"/></g>' + base)
    if shape == 'key':
        return (f'<g transform="rotate(-24 {x} {y})">'
                f'<path d="M{x - 7},{y - 44} v-62 h14 v10 h12 v10 h-12 v8 h16 v10 h-16 v24 Z" fill="url(#gold)" '
                f'stroke="#9A6A12" stroke-width="4" stroke-linejoin="round"/>'
                f'<circle cx="{x}" cy="{y - 40}" r="26" fill="url(#gold)" stroke="#9A6A12" stroke-width="4"/>'
                f'<circle cx="{x}" cy="{y - 40}" r="9" fill="#2F4A6E"/></g>' + base)
    return base


def arm(shoulder, elbow, hand):
    d = f'M{shoulder[0]},{shoulder[1]} Q{elbow[0]},{elbow[1]} {hand[0]},{hand[1]}'
    return (f'<path d="{d}" fill="none" stroke="#233A58" stroke-width="50" stroke-linecap="round"/>'
            f'<path d="{d}" fill="none" stroke="url(#jacket)" stroke-width="43" stroke-linecap="round"/>'
            f'<path d="M{hand[0] - 0.0},{hand[1]}" stroke="#E9EEF5" stroke-width="0"/>')


def cuff(elbow, hand):
    # A white shirt cuff where the sleeve meets the glove.
    dx, dy = hand[0] - elbow[0], hand[1] - elbow[1]
    n = math.hypot(dx, dy) or 1
    cx, cy = hand[0] - dx / n * 26, hand[1] - dy / n * 26
    ang = math.degrees(math.atan2(dy, dx))
    return (f'<rect x="{cx - 9:.1f}" y="{cy - 23:.1f}" width="18" height="46" rx="7" fill="#EEF2F7" stroke="#233A58" '
            f'stroke-width="3" transform="rotate({ang:.1f} {cx:.1f} {cy:.1f})"/>')


def body(pose):
    arms = ARMS[pose]
    parts = []
    # legs and shoes
    for side in (-1, 1):
        lx = 300 + side * 40
        parts.append(f'<path d="M{lx - 33},{668} L{lx - 28},{880} Q{lx},{888} {lx + 28},{880} L{lx + 33},{668} Z" '
                     f'fill="url(#trousers)" stroke="#151C28" stroke-width="3.5" stroke-linejoin="round"/>')
        cx = lx + side * 12
        shoe = (f'M{cx - side * 36},{922} L{cx - side * 36},{900} Q{cx - side * 36},{872} {cx - side * 6},{872} '
                f'Q{cx + side * 34},{874} {cx + side * 44},{902} L{cx + side * 44},{922} Z')
        parts.append(f'<path d="{shoe}" fill="#1B2029" stroke="#0D1016" stroke-width="3" stroke-linejoin="round"/>')
        parts.append(f'<path d="M{cx - side * 20},{884} Q{cx},{878} {cx + side * 14},{886}" fill="none" '
                     f'stroke="#5A6272" stroke-width="4" stroke-linecap="round"/>')
        parts.append(f'<path d="M{cx - side * 34},{917} L{cx + side * 42},{917}" stroke="#F0F3F7" stroke-width="7" '
                     f'stroke-linecap="round"/>')
    # arms behind the torso when hanging down are drawn after it; the torso first
    parts.append('<path d="M212,398 Q206,372 250,364 L350,364 Q394,372 388,398 L398,676 Q300,700 202,676 Z" '
                 'fill="url(#jacket)" stroke="#1E3350" stroke-width="4" stroke-linejoin="round"/>')
    # shirt, tie and lapels
    parts.append('<path d="M262,366 L300,452 L338,366 Z" fill="#F2F5F9" stroke="#1E3350" stroke-width="3"/>')
    parts.append('<path d="M292,388 L308,388 L314,404 L306,470 L300,480 L294,470 L286,404 Z" fill="#2FBF6A" '
                 'stroke="#17643A" stroke-width="3" stroke-linejoin="round"/>')
    parts.append('<path d="M250,366 L300,470 L268,420 L236,392 Z" fill="#3E6190" stroke="#1E3350" stroke-width="3" '
                 'stroke-linejoin="round"/>')
    parts.append('<path d="M350,366 L300,470 L332,420 L364,392 Z" fill="#3E6190" stroke="#1E3350" stroke-width="3" '
                 'stroke-linejoin="round"/>')
    for by in (520, 580):
        parts.append(f'<circle cx="300" cy="{by}" r="7" fill="#1E3350"/>')
    # a pocket square and the agency badge
    parts.append('<path d="M338,438 l34,-6 l2,10 l-34,6 Z" fill="#51E57E"/>')
    parts.append('<rect x="230" y="472" width="40" height="26" rx="6" fill="#E9EEF5" stroke="#1E3350" stroke-width="3"/>'
                 '<circle cx="242" cy="485" r="6" fill="#51E57E"/>')
    parts.append('<path d="M214,660 Q300,684 386,660" fill="none" stroke="#1E3350" stroke-width="4"/>')
    for side in ('l', 'r'):
        elbow, hand, shape = arms[side]
        shoulder = SHOULDER_L if side == 'l' else SHOULDER_R
        parts.append(arm(shoulder, elbow, hand))
        parts.append(cuff(elbow, hand))
        parts.append(glove(hand[0], hand[1], shape, -1 if side == 'l' else 1))
    return '\n'.join(parts)


def main():
    for pose, rects in HEADS.items():
        folder = os.path.join(ROOT, pose)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, 'body.svg'), 'w') as f:
            f.write(svg((0, 0, W, H), (W, H), BODY_DEFS, body(pose)))
        for n, rect in enumerate(rects):
            head = Head(pose, n, rect)
            with open(os.path.join(folder, f'head_{n:02d}.svg'), 'w') as f:
                f.write(svg(rect, (rect[2], rect[3]), ONION_DEFS, head.draw()))


if __name__ == '__main__':
    main()
