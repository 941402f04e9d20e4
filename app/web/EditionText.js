// Writes an edition's HEX text as a file of the page's (editions/NAME.js): gzip-compressed and in
// base64, handed to PadwrightEditions under the edition's name. Run by the build with node:
//   node EditionText.js NAME HEX-FILE OUT-FILE
const fs = require('fs');
const zlib = require('zlib');
const [name, hex, out] = process.argv.slice(2);
const packed = zlib.gzipSync(fs.readFileSync(hex), {level: 9}).toString('base64');
fs.writeFileSync(
    out,
    '// The ' + name + ' edition\'s firmware image, as Intel HEX text, gzip-compressed.\n' +
        'var PadwrightEditions = window.PadwrightEditions || {};\n' +
        'PadwrightEditions.' + name + ' = \'' + packed + '\';\n');
