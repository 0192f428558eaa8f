#!/usr/bin/env bash
# Installs what is missing, builds, and starts Threadmere. Without a Messages
# database at ~/Library/Messages/chat.db it runs on a generated demo archive
# and its address book, with photos for most of its attachments (HOME pointed
# at demo/home, so the log lands there too).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# The app needs neither the test browser nor npm.
THREADMERE_UI_NO_BROWSER=1 tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target threadmere make_demo_archive

if [[ -f "$HOME/Library/Messages/chat.db" ]]; then
  exec build/threadmere "$@"
fi

demo_home="$root/demo/home"
demo_db="$demo_home/Library/Messages/chat.db"
# The address book the app reads names from, written with the archive so the demo shows names.
demo_vcard="$demo_home/.local/share/threadmere/contacts.vcf"
# The photos live beside it, in the Attachments folder a Mac keeps; a demo made before they existed is made again.
demo_attachments="$demo_home/Library/Messages/Attachments"
if [[ ! -f "$demo_db" || ! -f "$demo_vcard" || ! -d "$demo_attachments" ]]; then
  echo "No Messages database at ~/Library/Messages/chat.db: generating a demo archive at $demo_db"
  mkdir -p "$(dirname "$demo_db")" "$(dirname "$demo_vcard")"
  build/tools/make_demo_archive --messages 50000 --seed 7 --output "$demo_db" --vcard "$demo_vcard" \
    --attachment-files --force
fi
echo "Running on the demo archive (HOME=$demo_home)."
# The desktop's X cookie is found through HOME unless named: keep it reachable.
if [[ -z "${XAUTHORITY:-}" && -f "$HOME/.Xauthority" ]]; then export XAUTHORITY="$HOME/.Xauthority"; fi
HOME="$demo_home" exec build/threadmere "$@"
