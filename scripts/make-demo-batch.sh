#!/usr/bin/env bash
# Makes a demo batch (three small JPEG scans and a manifest in the plug-in's
# format) in a fresh folder under /tmp and prints the manifest's path.
set -euo pipefail
dir="$(mktemp -d /tmp/kelvra-demo-XXXXXX)"
for i in 1 2 3; do
  vips black "$dir/scan-$i.v" 600 400 --bands 3 >/dev/null
  vips linear "$dir/scan-$i.v" "$dir/scan-$i.jpg" "1 1 1" "$((i * 60)) $((40 + i * 30)) 90" >/dev/null
  rm -f "$dir/scan-$i.v"
done
stamp="$(date -u +%Y-%m-%dT%H:%M:%SZ)"
cat > "$dir/manifest.json" <<JSON
{
  "timestamp": "$stamp",
  "photos": [
    {"path": "$dir/scan-1.jpg", "catalog_id": "1001", "capture_time": null, "filename": "scan-1.jpg"},
    {"path": "$dir/scan-2.jpg", "catalog_id": "1002", "capture_time": null, "filename": "scan-2.jpg"},
    {"path": "$dir/scan-3.jpg", "catalog_id": "1003", "capture_time": null, "filename": "scan-3.jpg"}
  ],
  "session_id": "demo-$(basename "$dir")",
  "output_dir": "$dir",
  "mode": "helper",
  "lockFile": "$dir/manifest.json.lock"
}
JSON
echo "$dir/manifest.json"
