# Draws the page's artwork (simple vector icons and the one PNG) into
# src/assets. Run it again after changing a drawing: python3 scripts/draw-artwork.py
import math, os, struct, zlib
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src', 'assets')
INK = '#ececf1'; AMBER = '#fbba4a'; PURPLE = '#7d7ac9'; ORANGE = '#ed8b35'; DARK = '#2c2c2c'; GREY = '#8a8a92'

def svg(name, w, h, body):
    text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
            f'{body.strip()}\n</svg>\n')
    with open(os.path.join(OUT, name), 'w') as f:
        f.write(text)

def g(sw, color=INK, extra=''):
    return f'<g fill="none" stroke="{color}" stroke-width="{sw}" stroke-linecap="round" stroke-linejoin="round"{extra}>'

# ---- logo: an aperture emblem and a stroked wordmark ----
def aperture(cx, cy, r, blades=6):
    parts = [f'<circle cx="{cx}" cy="{cy}" r="{r}"/>']
    for i in range(blades):
        a = math.radians(i * 360 / blades)
        b = math.radians(i * 360 / blades + 75)
        x1, y1 = cx + r * math.cos(a), cy + r * math.sin(a)
        x2, y2 = cx + r * 0.42 * math.cos(b), cy + r * 0.42 * math.sin(b)
        parts.append(f'<path d="M{x1:.1f} {y1:.1f} L{x2:.1f} {y2:.1f}"/>')
    return ''.join(parts)

letters = {
    'K': 'M0 0V300M170 0L0 170M55 115L170 300',
    'E': 'M150 0H0V300H150M0 150H120',
    'L': 'M0 0V300H150',
    'V': 'M0 0L85 300L170 0',
    'R': 'M0 300V0H95A75 75 0 0 1 95 150H0M85 150L165 300',
    'A': 'M0 300L85 0L170 300M32 200H138',
}
x = 0; word = []
for ch in 'KELVRA':
    word.append(f'<path transform="translate({x} 0)" d="{letters[ch]}"/>')
    x += 150 if ch in 'EL' else 170
    x += 70
svg('kelvra-logo.svg', 1400, 500, f'''
{g(30, '#1a1a1a')}{aperture(230, 250, 170)}</g>
<g transform="translate(455 148) scale(0.68)">{g(46, '#1a1a1a')}{''.join(word)}</g></g>''')

# ---- workflow images ----
svg('import-method.svg', 1024, 1024, f'''
<rect x="132" y="172" width="520" height="680" rx="48" fill="{DARK}" stroke="{INK}" stroke-width="36"/>
{g(36)}<path d="M232 352H552M232 472H552M232 592H432"/></g>
<circle cx="732" cy="652" r="180" fill="{PURPLE}"/>
{g(44)}<path d="M652 652H812M752 592L812 652L752 712"/></g>''')

svg('import-data.svg', 500, 500, f'''
{g(22)}<path d="M250 60V290M170 210L250 290L330 210"/>
<path d="M70 300V400A30 30 0 0 0 100 430H400A30 30 0 0 0 430 400V300"/></g>
<rect x="150" y="355" width="200" height="22" rx="11" fill="{AMBER}"/>''')

svg('write-data.svg', 500, 500, f'''
<rect x="60" y="90" width="300" height="330" rx="26" fill="{DARK}" stroke="{INK}" stroke-width="20"/>
{g(18)}<path d="M110 180H300M110 250H300M110 320H220"/></g>
<path d="M300 380L420 140L460 160L340 400L292 420Z" fill="{AMBER}" stroke="{INK}" stroke-width="14" stroke-linejoin="round"/>''')

svg('import.svg', 740, 740, f'''
{g(40)}<path d="M370 90V440M250 320L370 440L490 320"/>
<path d="M110 460V600A40 40 0 0 0 150 640H590A40 40 0 0 0 630 600V460"/></g>''')

svg('LrC-Plugin.svg', 1024, 1024, f'''
<rect x="112" y="112" width="800" height="800" rx="160" fill="{DARK}" stroke="{PURPLE}" stroke-width="40"/>
{g(48)}<path d="M412 272V412M612 272V412"/>
<path d="M332 412H692V532A180 180 0 0 1 512 712A180 180 0 0 1 332 532Z"/>
<path d="M512 712V812"/></g>''')

# ---- generic preset icons ----
svg('film.svg', 500, 499, f'''
<rect x="90" y="110" width="250" height="320" rx="34" fill="{DARK}" stroke="{INK}" stroke-width="20"/>
<rect x="150" y="60" width="130" height="54" rx="12" fill="{INK}"/>
<rect x="130" y="200" width="170" height="140" rx="12" fill="{ORANGE}"/>
{g(20)}<path d="M340 170H410V390H340M410 210V350"/></g>''')

svg('cameras.svg', 500, 500, f'''
<path d="M60 160H150L180 110H320L350 160H440V400H60Z" fill="{DARK}" stroke="{INK}" stroke-width="20" stroke-linejoin="round"/>
<circle cx="250" cy="275" r="90" fill="none" stroke="{INK}" stroke-width="20"/>
<circle cx="250" cy="275" r="45" fill="{PURPLE}"/>
<rect x="370" y="190" width="40" height="24" rx="6" fill="{AMBER}"/>''')

svg('lens.svg', 500, 500, f'''
<circle cx="250" cy="250" r="190" fill="{DARK}" stroke="{INK}" stroke-width="20"/>
<circle cx="250" cy="250" r="130" fill="none" stroke="{INK}" stroke-width="14"/>
<circle cx="250" cy="250" r="75" fill="{PURPLE}"/>
<circle cx="222" cy="222" r="22" fill="{INK}" opacity="0.7"/>''')

def side_lens(w, h, color, fill, tick=False):
    # A lens barrel seen from the side: mount at the bottom, front at the top.
    m = w * 0.14
    body = (f'<rect x="{m:.0f}" y="{h*0.12:.0f}" width="{w-2*m:.0f}" height="{h*0.74:.0f}" rx="{w*0.06:.0f}" '
            f'fill="{fill}" stroke="{color}" stroke-width="{w*0.045:.0f}"/>'
            f'<rect x="{w*0.26:.0f}" y="{h*0.86:.0f}" width="{w*0.48:.0f}" height="{h*0.08:.0f}" rx="{w*0.02:.0f}" fill="{color}"/>')
    rings = ''.join(f'<path d="M{m:.0f} {h*y:.0f}H{w-m:.0f}" stroke="{color}" stroke-width="{w*0.03:.0f}"/>'
                    for y in (0.32, 0.4, 0.62))
    extra = ''
    if tick:
        extra = (f'<circle cx="{w*0.78:.0f}" cy="{h*0.2:.0f}" r="{w*0.17:.0f}" fill="{AMBER}"/>'
                 f'<path d="M{w*0.7:.0f} {h*0.2:.0f}L{w*0.76:.0f} {h*0.25:.0f}L{w*0.87:.0f} {h*0.14:.0f}" fill="none" '
                 f'stroke="{DARK}" stroke-width="{w*0.035:.0f}" stroke-linecap="round" stroke-linejoin="round"/>')
    return body + rings + extra


svg('single-lens.svg', 500, 500, f'<g transform="translate(125 40) scale(0.56 0.92)">{side_lens(450, 460, INK, DARK)}</g>')
svg('multiple-lenses.svg', 500, 500, f'''
<g transform="translate(20 150) scale(0.34 0.6)">{side_lens(450, 460, INK, DARK)}</g>
<g transform="translate(170 60) scale(0.36 0.82)">{side_lens(450, 460, INK, DARK)}</g>
<g transform="translate(330 190) scale(0.32 0.5)">{side_lens(450, 460, AMBER, DARK)}</g>''')

# ---- lens icon set: barrels of growing length ----
def barrel(w, h, front_flare=0.0, hood=False, ink=INK, fill=DARK, accent=AMBER):
    INK_, DARK_, AMBER_ = ink, fill, accent
    sw = 9
    m = 26
    top = 14
    mount_h = 22
    bottom = h - 14 - mount_h
    parts = []
    if front_flare:
        fx = max(6, m - front_flare)
        parts.append(f'<path d="M{fx} {top}H{w-fx}L{w-m} {top+40}H{m}Z" fill="{DARK_}" stroke="{INK_}" stroke-width="{sw}" stroke-linejoin="round"/>')
        top += 40
    if hood:
        parts.append(f'<rect x="{m-10}" y="{top}" width="{w-2*m+20}" height="50" rx="8" fill="{DARK_}" stroke="{INK_}" stroke-width="{sw}"/>')
        top += 50
    parts.append(f'<rect x="{m}" y="{top}" width="{w-2*m}" height="{bottom-top}" rx="10" fill="{DARK_}" stroke="{INK_}" stroke-width="{sw}"/>')
    span = bottom - top
    for frac in (0.25, 0.33, 0.7):
        y = top + span * frac
        parts.append(f'<path d="M{m} {y:.0f}H{w-m}" stroke="{INK_}" stroke-width="6"/>')
    parts.append(f'<rect x="{m+14}" y="{top+span*0.42:.0f}" width="{w-2*m-28}" height="{max(8, span*0.12):.0f}" rx="4" fill="{AMBER_}"/>')
    parts.append(f'<rect x="{w*0.3:.0f}" y="{bottom}" width="{w*0.4:.0f}" height="{mount_h}" rx="4" fill="{INK_}"/>')
    return ''.join(parts)

svg('lens-ultrawide.svg', 150, 195, barrel(150, 195, front_flare=22))
svg('lens-wide.svg', 150, 192, barrel(150, 192, front_flare=10))
svg('lens-prime.svg', 150, 225, barrel(150, 225))
svg('lens-small.svg', 150, 239, barrel(150, 239, hood=True))
svg('lens-large.svg', 150, 330, barrel(150, 330, hood=True))
svg('super-telephoto.svg', 150, 486, barrel(150, 486, hood=True) +
    f'<rect x="10" y="300" width="130" height="26" rx="6" fill="{INK}"/>')

svg('lens-selected.svg', 433, 456, f'''
<g transform="translate(76 38) scale(1.9)">{barrel(150, 200, front_flare=12, ink=AMBER, fill='#3a3350', accent=AMBER)}</g>
<circle cx="350" cy="90" r="62" fill="{AMBER}"/>
<path d="M318 90L342 114L386 68" fill="none" stroke="{DARK}" stroke-width="16" stroke-linecap="round" stroke-linejoin="round"/>''')
svg('lens-unselected.svg', 433, 456, f'''
<g transform="translate(76 38) scale(1.9)">{barrel(150, 200, front_flare=12, ink=GREY, fill='none', accent=GREY)}</g>''')

svg('compact-prime.svg', 584, 584, f'''
<rect x="92" y="222" width="400" height="120" rx="24" fill="{DARK}" stroke="{INK}" stroke-width="22"/>
<path d="M92 282H492" stroke="{INK}" stroke-width="12"/>
<rect x="172" y="342" width="240" height="44" rx="10" fill="{INK}"/>
<rect x="152" y="250" width="280" height="18" rx="9" fill="{AMBER}"/>''')

svg('folding-camera-lens.svg', 760, 760, f'''
<path d="M120 180L330 300V460L120 580Z" fill="{DARK}" stroke="{INK}" stroke-width="22" stroke-linejoin="round"/>
{g(14)}<path d="M170 210V550M220 240V520M270 270V490"/></g>
<rect x="330" y="260" width="70" height="240" rx="12" fill="{DARK}" stroke="{INK}" stroke-width="22"/>
<circle cx="520" cy="380" r="140" fill="{DARK}" stroke="{INK}" stroke-width="22"/>
<circle cx="520" cy="380" r="70" fill="{PURPLE}"/>''')

svg('lenses/instant.svg', 1024, 1024, f'''
<rect x="152" y="212" width="720" height="600" rx="80" fill="{DARK}" stroke="{INK}" stroke-width="36"/>
<circle cx="512" cy="512" r="210" fill="none" stroke="{INK}" stroke-width="36"/>
<circle cx="512" cy="512" r="120" fill="{PURPLE}"/>
<rect x="672" y="272" width="120" height="70" rx="16" fill="{AMBER}"/>
<path d="M232 742H792" stroke="{INK}" stroke-width="28" stroke-linecap="round"/>''')

svg('tlr.svg', 918, 918, f'''
<rect x="239" y="99" width="440" height="720" rx="40" fill="{DARK}" stroke="{INK}" stroke-width="32"/>
<circle cx="459" cy="299" r="120" fill="none" stroke="{INK}" stroke-width="30"/>
<circle cx="459" cy="299" r="58" fill="{GREY}"/>
<circle cx="459" cy="599" r="140" fill="none" stroke="{INK}" stroke-width="30"/>
<circle cx="459" cy="599" r="70" fill="{PURPLE}"/>''')

# ---- film format icon set ----
holes = ''.join(f'<rect x="{x}" y="{y}" width="30" height="30" rx="6" fill="{INK}"/>'
                for x in range(95, 400, 60) for y in (115, 355))
svg('35mm.svg', 500, 500, f'''
<rect x="60" y="90" width="380" height="320" rx="20" fill="{DARK}" stroke="{INK}" stroke-width="18"/>
{holes}
<rect x="100" y="170" width="140" height="160" rx="10" fill="{ORANGE}"/>
<rect x="260" y="170" width="140" height="160" rx="10" fill="{ORANGE}" opacity="0.6"/>''')

svg('medium-format.svg', 500, 500, f'''
<rect x="90" y="60" width="60" height="380" rx="12" fill="{INK}"/>
<rect x="350" y="60" width="60" height="380" rx="12" fill="{INK}"/>
<rect x="150" y="100" width="200" height="300" fill="{DARK}" stroke="{INK}" stroke-width="18"/>
<rect x="150" y="150" width="200" height="200" fill="{ORANGE}"/>''')

svg('large-format.svg', 500, 598, f'''
<rect x="70" y="60" width="360" height="480" rx="18" fill="{DARK}" stroke="{INK}" stroke-width="18"/>
<rect x="110" y="120" width="280" height="360" rx="8" fill="{ORANGE}"/>
<rect x="70" y="500" width="360" height="40" rx="12" fill="{INK}"/>
<path d="M160 40H340" stroke="{INK}" stroke-width="24" stroke-linecap="round"/>''')

svg('instant.svg', 500, 500, f'''
<rect x="100" y="50" width="300" height="400" rx="14" fill="{INK}"/>
<rect x="130" y="80" width="240" height="250" rx="6" fill="{ORANGE}"/>
<circle cx="300" cy="150" r="36" fill="{AMBER}"/>
<path d="M130 330L210 230L270 290L320 250L370 330Z" fill="{PURPLE}"/>''')

svg('aps.svg', 756, 756, f'''
<path d="M158 228H538A60 60 0 0 1 598 288V528H218A60 60 0 0 1 158 468Z" fill="{DARK}" stroke="{INK}" stroke-width="28" stroke-linejoin="round"/>
<rect x="478" y="168" width="90" height="60" rx="14" fill="{INK}"/>
<rect x="228" y="318" width="230" height="130" rx="14" fill="{ORANGE}"/>
<circle cx="520" cy="440" r="28" fill="{AMBER}"/>''')

svg('custom-film.svg', 848, 848, f'''
<rect x="174" y="204" width="400" height="480" rx="52" fill="{DARK}" stroke="{INK}" stroke-width="32"/>
<rect x="274" y="124" width="200" height="84" rx="18" fill="{INK}"/>
<circle cx="594" cy="604" r="150" fill="{AMBER}"/>
{g(40, DARK)}<path d="M594 534V674M524 604H664"/></g>''')

# ---- actions and settings ----
svg('edit-pencil.svg', 1024, 1024, f'''
<path d="M232 792L272 632L692 212A70 70 0 0 1 792 212L812 232A70 70 0 0 1 812 332L392 752Z" fill="none" stroke="{INK}" stroke-width="56" stroke-linejoin="round"/>
<path d="M632 272L752 392" stroke="{INK}" stroke-width="56" stroke-linecap="round"/>''')

svg('trash.svg', 1024, 1024, f'''
{g(56)}<path d="M212 292H812M412 292V212H612V292"/>
<path d="M282 292L322 832H702L742 292"/>
<path d="M442 432V712M582 432V712"/></g>''')

def gear(cx, cy, r_out, r_in, teeth):
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if i % 4 in (1, 2) else r_in
        pts.append(f'{cx + r * math.cos(a):.1f} {cy + r * math.sin(a):.1f}')
    return 'M' + 'L'.join(pts) + 'Z'
svg('settings.svg', 512, 512, f'''
<path d="{gear(256, 256, 200, 160, 10)}" fill="{DARK}" stroke="{INK}" stroke-width="22" stroke-linejoin="round"/>
<circle cx="256" cy="256" r="66" fill="{PURPLE}" stroke="{INK}" stroke-width="22"/>''')

svg('diagnostics.svg', 500, 500, f'''
<rect x="50" y="80" width="400" height="280" rx="26" fill="{DARK}" stroke="{INK}" stroke-width="20"/>
{g(20, AMBER)}<path d="M90 230H170L200 160L250 300L290 200L315 230H410"/></g>
{g(20)}<path d="M180 420H320M250 360V420"/></g>''')

svg('license.svg', 500, 500, f'''
<path d="M250 50L420 110V240C420 340 350 410 250 450C150 410 80 340 80 240V110Z" fill="{DARK}" stroke="{INK}" stroke-width="20" stroke-linejoin="round"/>
<circle cx="250" cy="220" r="56" fill="none" stroke="{AMBER}" stroke-width="20"/>
{g(20, AMBER)}<path d="M250 276V370M250 320H290M250 350H280"/></g>''')

svg('metadata-erase.svg', 500, 500, f'''
<path d="M70 120H260L360 220L260 320H70Z" fill="{DARK}" stroke="{INK}" stroke-width="20" stroke-linejoin="round"/>
<circle cx="130" cy="220" r="22" fill="{INK}"/>
<path d="M290 360L380 270L450 340L380 410H320Z" fill="{AMBER}" stroke="{INK}" stroke-width="16" stroke-linejoin="round"/>''')

svg('metarename.svg', 500, 500, f'''
<path d="M60 110H230L320 200L230 290H60Z" fill="{DARK}" stroke="{INK}" stroke-width="20" stroke-linejoin="round"/>
<circle cx="115" cy="200" r="20" fill="{INK}"/>
{g(20, AMBER)}<path d="M140 380H420M360 320L420 380L360 440"/></g>''')

# ---- 110 film cartridge as a PNG (500 x 500, transparent) ----
W = H = 500
def color(hexs, a=255):
    return bytes(int(hexs[i:i+2], 16) for i in (1, 3, 5)) + bytes([a])
px = [[b'\0\0\0\0'] * W for _ in range(H)]
def rect(x0, y0, x1, y1, c, r=0):
    for y in range(max(0, y0), min(H, y1)):
        for x in range(max(0, x0), min(W, x1)):
            if r:
                dx = max(x0 + r - x, 0, x - (x1 - 1 - r)); dy = max(y0 + r - y, 0, y - (y1 - 1 - r))
                if dx * dx + dy * dy > r * r: continue
            px[y][x] = c
ink, dark, orange, amber = color(INK), color(DARK), color(ORANGE), color(AMBER)
# two round chambers joined by a bridge that carries the frame window
rect(40, 130, 190, 370, ink, 40); rect(56, 146, 174, 354, dark, 28)
rect(310, 130, 460, 370, ink, 40); rect(326, 146, 444, 354, dark, 28)
rect(170, 190, 330, 310, ink, 12); rect(186, 206, 314, 294, orange, 6)
rect(96, 230, 134, 270, amber, 19); rect(366, 230, 404, 270, amber, 19)
raw = b''.join(b'\0' + b''.join(row) for row in px)
def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 6, 0, 0, 0)) + \
      chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
open(os.path.join(OUT, '110.png'), 'wb').write(png)
