#!/usr/bin/env python3
"""Reads a whole object through GDAL's virtual file system in 1 MiB reads,
as a GDAL-based host streams one: bench/webfile_bench's GDAL peer.

  gdal_read.py PATH     e.g. /vsis3/BUCKET/KEY or /vsicurl/http://HOST/KEY

Prints the number of bytes read; exits 1 when the object cannot be opened
or a read fails. Endpoint and keys come from GDAL's own environment
variables (AWS_S3_ENDPOINT, AWS_HTTPS, AWS_VIRTUAL_HOSTING, ...).
"""
import sys

from osgeo import gdal

READ = 1 << 20


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 64
    gdal.UseExceptions()
    handle = gdal.VSIFOpenL(argv[1], "rb")
    if handle is None:
        print(f"gdal_read: cannot open {argv[1]}", file=sys.stderr)
        return 1
    total = 0
    try:
        while True:
            chunk = gdal.VSIFReadL(1, READ, handle)
            if not chunk:
                break
            total += len(chunk)
    finally:
        gdal.VSIFCloseL(handle)
    print(total)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
