// Decodes MAVLink datagrams with node-mavlink, an implementation independent of cvpos's
// encoder: reads a file of datagrams (one per line, hex), checks each frame's checksum with
// the library's own CRC_EXTRA table, and prints one JSON line per decoded message, then a
// last line with the counts of valid, invalid and unknown frames.
const fs = require('fs');
const { MavLinkPacketSplitter, MavLinkPacketParser, minimal, common } = require('node-mavlink');

const registry = { ...minimal.REGISTRY, ...common.REGISTRY };
const splitter = new MavLinkPacketSplitter();
const parser = splitter.pipe(new MavLinkPacketParser());
const plain = (v) => (typeof v === 'bigint' ? v.toString() : v);

parser.on('data', (packet) => {
  const clazz = registry[packet.header.msgid];
  const out = {
    msgid: packet.header.msgid,
    magic: packet.header.magic,
    seq: packet.header.seq,
    sysid: packet.header.sysid,
    compid: packet.header.compid,
  };
  if (clazz) {
    out.name = clazz.MSG_NAME;
    const data = packet.protocol.data(packet.payload, clazz);
    out.fields = {};
    for (const f of clazz.FIELDS) {
      const v = data[f.name];
      out.fields[f.source] = Array.isArray(v) ? v.map(plain) : plain(v);
    }
  }
  process.stdout.write(JSON.stringify(out, (k, v) => (Number.isNaN(v) ? 'NaN' : v)) + '\n');
});

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
for (const line of lines) splitter.write(Buffer.from(line, 'hex'));
splitter.end();
parser.on('end', () => {
  process.stdout.write(JSON.stringify({
    valid: splitter.validPackages,
    invalid: splitter.invalidPackages,
    unknown: splitter.unknownPackagesCount,
  }) + '\n');
});
