"""Validates SARIF logs against the SARIF 2.1.0 JSON schema, URI formats included.

    sarif_validate.py SCHEMA LOG...

Exits 0 when every log is valid; else prints each violation and exits 1. Needs python3-jsonschema
and, for the "uri" and "uri-reference" formats, python3-rfc3987.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    checker = jsonschema.FormatChecker()
    missing = {"uri", "uri-reference"} - set(checker.checkers)
    if missing:
        print("no format checker for " + ", ".join(sorted(missing)) +
              " (install python3-rfc3987)", file=sys.stderr)
        return 2
    validator = jsonschema.Draft4Validator(schema, format_checker=checker)
    failed = False
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            log = json.load(f)
        for error in sorted(validator.iter_errors(log), key=lambda e: list(e.absolute_path)):
            failed = True
            where = "/".join(str(p) for p in error.absolute_path)
            print(f"{path}: {where}: {error.message}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
