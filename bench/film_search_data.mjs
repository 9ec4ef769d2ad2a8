// Film presets for the search benchmark: varied makers, stocks, speeds and
// formats, a few hundred of them Portra.
const MAKERS = ['Kodak', 'Fujifilm', 'Ilford', 'Foma', 'Agfa', 'Lomography', 'Cinestill', 'Rollei'];
const STOCKS = ['Portra', 'Ektar', 'Gold', 'Tri-X', 'HP5 Plus', 'Velvia', 'Provia', 'Superia', 'Delta', 'Fomapan', 'Vista', 'RPX'];
const ISOS = ['50', '100', '160', '200', '400', '800', '1600', '3200'];
const FORMATS = ['35mm', 'medium_format', 'large_format', 'instant', 'aps', '110'];
const LABELS = { '35mm': '35mm', medium_format: 'Medium Format', large_format: 'Large Format', instant: 'Instant', aps: 'APS', '110': '110 Film' };

export function benchFilms(n) {
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const manufacturer = MAKERS[i % MAKERS.length];
    const film = STOCKS[Math.floor(i / MAKERS.length) % STOCKS.length];
    const iso = ISOS[Math.floor(i / 7) % ISOS.length];
    const format = FORMATS[Math.floor(i / 3) % FORMATS.length];
    out.push({
      name: `${manufacturer} ${film} ${iso} ${LABELS[format]} #${i + 1}`,
      manufacturer,
      film_name: `${film} ${iso}`,
      iso,
      format,
    });
  }
  return out;
}

// The page's film key (manufacturer, film name, ISO, format; trimmed, lower case).
export function filmKeyOf(f) {
  const part = (v) => String(v ?? '').trim().toLowerCase().replace(/\s+/g, ' ');
  return [f.manufacturer, f.film_name, f.iso, f.format].map(part).join('|');
}
