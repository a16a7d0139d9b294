"""Checks JSON datagrams against the measurement schema with jsonschema, a reader independent
of cvpos: each file named on the command line holds one datagram. Prints one line per fault
and exits 1 when there is any."""
import json
import sys

import jsonschema


def refuse_constant(name):
    raise ValueError("non-finite number " + name)


def main():
    schema = json.load(open(sys.argv[1]))
    validator = jsonschema.Draft202012Validator(schema)
    faults = []
    for path in sys.argv[2:]:
        raw = open(path, "rb").read()
        if len(raw) > 1400:
            faults.append(f"{path}: {len(raw)} bytes")
        try:
            obj = json.loads(raw.decode("utf-8"), parse_constant=refuse_constant)
        except ValueError as e:
            faults.append(f"{path}: {e}")
            continue
        for error in validator.iter_errors(obj):
            faults.append(f"{path}: {error.message} at {list(error.path)}")
    for f in faults:
        print(f)
    print(f"{len(sys.argv) - 2} datagrams checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
