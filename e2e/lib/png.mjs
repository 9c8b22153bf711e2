// Reads the window's screenshots (8-bit RGB or RGBA PNG, not interlaced) into
// pixels, for checks of where something is drawn that no element reports
// (a list's markers).
import { inflateSync } from 'node:zlib';

export function readPng(buf) {
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (at < buf.length) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const body = buf.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) throw new Error(`a PNG this reader does not read (${depth}/${colour}/${interlace})`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const px = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? px[y * stride + x - channels] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? px[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, rgb: (x, y) => [...px.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

// The leftmost and rightmost columns, between `left` and `right`, where a row
// of the band [top, bottom) differs from the band's ground (its first column's
// colour) by more than a faint shade; null where nothing is drawn.
export function inkSpan(png, { left, right, top, bottom }) {
  const ground = png.rgb(left, top);
  let first = null;
  let last = null;
  for (let x = left; x < right; x++) {
    for (let y = top; y < bottom; y++) {
      const [r, g, b] = png.rgb(x, y);
      if (Math.abs(r - ground[0]) + Math.abs(g - ground[1]) + Math.abs(b - ground[2]) > 60) {
        first ??= x;
        last = x;
        break;
      }
    }
  }
  return first === null ? null : { first, last };
}
