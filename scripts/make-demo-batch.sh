#!/usr/bin/env bash
# Makes a demo batch (three small JPEG scans and a manifest) in a fresh
# folder under /tmp and prints the manifest's path.
set -euo pipefail
dir="$(mktemp -d /tmp/kelvra-demo-XXXXXX)"
for i in 1 2 3; do
  vips black "$dir/scan-$i.v" 600 400 --bands 3 >/dev/null
  vips linear "$dir/scan-$i.v" "$dir/scan-$i.jpg" "1 1 1" "$((i * 60)) $((40 + i * 30)) 90" >/dev/null
  rm -f "$dir/scan-$i.v"
done
cat > "$dir/manifest.json" <<JSON
{
  "version": 1,
  "mode": "apply",
  "lockFile": "$dir/manifest.json.lock",
  "outputFolder": "$dir",
  "photos": [
    {"id": "1", "path": "$dir/scan-1.jpg", "filename": "scan-1.jpg"},
    {"id": "2", "path": "$dir/scan-2.jpg", "filename": "scan-2.jpg"},
    {"id": "3", "path": "$dir/scan-3.jpg", "filename": "scan-3.jpg"}
  ]
}
JSON
echo "$dir/manifest.json"
