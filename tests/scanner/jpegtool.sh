#!/bin/sh
# Stand-in for the external JPEG-to-BMP tool: same arguments
# (<temp dir> BMP <jpeg file> <bmp file>), conversion by djpeg.
set -eu
[ "$#" -eq 4 ] && [ "$2" = "BMP" ] || exit 2
exec djpeg -bmp -outfile "$4" "$3"
