#!/usr/bin/env bash
# Runs the group chats as three new users of one company would, on the real programs: a
# kovrel-cloud of its own (data in var/e2e-groups) and three desktop clients, each on an X server
# of its own (Xvfb, a free display number each), driven with xdotool. Screenshots go to
# var/e2e-groups/shots/; look at them. Not part of the tests: the clicks are at the places the
# screens have at 1280 x 720, and a changed layout needs new ones.
#
#   bash scripts/e2e-groups.sh
#
# Ann creates "Site Team" with Bob; both write and reply, Ann with a colour and a font of her own;
# Ann sends a picture and a PDF, Bob opens the PDF through "Download File" (a stand-in for the
# desktop's URL handler fetches the address into var/e2e-groups/downloaded.bin); Ann adds Cyra,
# whose "Groups" list shows the group at once; Ann saves a profile picture and Bob sees it in the
# members popup; Ann's contact form lands in the server's outbox.
#
# The client connects where its build points (KOVREL_SERVER_URL, by default port 8417); set PORT
# when the build points elsewhere. Needs Xvfb, xdotool, ImageMagick and curl (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."

port=${PORT:-8417}
base=http://127.0.0.1:$port
password='Passw0rd!e2e'
run=var/e2e-groups
server=build/default/cloud/server/kovrel-cloud
client=build/default/linux/kovrel
[ -x "$server" ] && [ -x "$client" ] || cmake --build --preset default -j 3 --target kovrel kovrel-cloud

rm -rf "$run"
mkdir -p "$run/cloud" "$run/shots" "$run/bin" "$run/files"
run=$(cd "$run" && pwd)

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

"$server" --data "$run/cloud" --listen "127.0.0.1:$port" >"$run/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q "listening on" "$run/server.log" && break; sleep 0.1; done
grep -q "listening on" "$run/server.log" || { cat "$run/server.log" >&2; exit 1; }

# The files the users send, and the URL handler that stands in for the desktop's.
convert -size 320x200 gradient:orange-purple "$run/files/site-plan.png"
convert -size 256x256 gradient:teal-navy "$run/files/me.jpg"
printf '%%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%%%EOF\n' >"$run/files/Q3 Report.pdf"
cat >"$run/bin/xdg-open" <<EOF
#!/bin/sh
echo "\$1" >>"$run/opened.txt"
curl -s -o "$run/downloaded.bin" "\$1"
EOF
chmod +x "$run/bin/xdg-open"

python3 scripts/e2e-seed.py --data "$run/cloud" --server "$server" "$base" "$password" \
  ann@brightline.test:Ann:Archer bob@brightline.test:Bob:Baker cy@brightline.test:Cyra:Cole

# One X server per user, on a display number the server picks itself.
declare -A display
for user in a b c; do
  Xvfb -displayfd 1 -screen 0 1280x800x24 >"$run/display-$user" 2>"$run/xvfb-$user.log" &
  pids+=($!)
  for _ in $(seq 1 50); do [ -s "$run/display-$user" ] && break; sleep 0.1; done
  display[$user]=$(head -1 "$run/display-$user")
done

start_client() {
  local user=$1
  mkdir -p "$run/home-$user"
  env DISPLAY=":${display[$user]}" HOME="$run/home-$user" XDG_DATA_HOME="$run/home-$user/data" \
    XDG_CONFIG_HOME="$run/home-$user/config" PATH="$run/bin:$PATH" "$client" >"$run/client-$user.log" 2>&1 &
  pids+=($!)
}
shot() { DISPLAY=":${display[$1]}" import -window root "$run/shots/$2.png"; }
click() { DISPLAY=":${display[$1]}" xdotool mousemove "$2" "$3" click 1; sleep "${4:-0.6}"; }
typ() { DISPLAY=":${display[$1]}" xdotool type --delay 20 "$2"; sleep 0.3; }
key() { DISPLAY=":${display[$1]}" xdotool key "$2"; sleep 0.4; }
sign_in() { click "$1" 640 350; typ "$1" "$2"; click "$1" 640 408; typ "$1" "$password"; click "$1" 640 472 3; }
pick_file() { click "$1" 1255 692 2; typ "$1" "$2"; key "$1" Return; sleep 3; }

for user in a b c; do start_client $user; done
sleep 5
shot a 01-sign-in
sign_in a ann@brightline.test
sign_in b bob@brightline.test
sign_in c cy@brightline.test
click b 1175 144 1.5
click c 1175 144 1.5
shot a 02-home

# Ann creates the group with Bob.
click a 1218 30 1.5
shot a 03-create-dialog
click a 640 188; typ a "Site Team"
click a 640 240; typ a "bob"; sleep 1
click a 828 279
shot a 04-create-ticked
click a 798 580 2
shot a 05-group-page

# Both write and reply.
click a 600 690; typ a "Hello Bob, the site visit is on Monday."; key a Return; sleep 1.5
shot b 06-groups-unread
click b 300 197 2
click b 23 639; shot b 07-replying
click b 600 690; typ b "Monday works. I will bring the drawings."; key b Return; sleep 1.5
click a 23 639
click a 20 699 1; click a 620 430; click a 770 200; shot a 08-colour; click a 757 562
click a 52 699 1; shot a 09-font; click a 575 397
click a 600 690; typ a "Great, see you at nine."; key a Return; sleep 1.5
shot b 10-styled-reply

# A picture and a PDF; Bob opens the PDF.
pick_file a "$run/files/site-plan.png"
pick_file a "$run/files/Q3 Report.pdf"
shot a 11-files-sent
shot b 12-files-in
click b 80 608 1; shot b 13-download-dialog
click b 586 353 2

# Ann adds Cyra, whose list shows the group at once.
click a 1247 30 1.5; typ a "cy"; sleep 1; click a 414 343; shot a 14-add-users
click a 846 464 1.5
shot a 15-users-added
shot c 16-group-appears

# Ann saves a picture; Bob sees it in the members popup.
click a 24 30 1; click a 1256 30 1; click a 1168 57 2
click a 640 122 2; typ a "$run/files/me.jpg"; key a Return; sleep 1.5
click a 962 27 3
shot a 17-profile-saved
click b 1247 30 2; shot b 18-members-popup; key b Escape

# Ann's contact form.
click a 24 27 1; click a 1256 30 1; click a 1182 122 2
click a 640 124 1; click a 77 182 1
click a 640 330; typ a "Uploads in the Site Team group work well. Could we get 50 more seats?"
click a 1237 27 3
shot a 19-contact-sent

echo "screenshots: $run/shots"
echo "opened: $(cat "$run/opened.txt" 2>/dev/null)"
cmp -s "$run/downloaded.bin" "$run/files/Q3 Report.pdf" && echo "download: the PDF as sent" || echo "download: DIFFERS"
echo "outbox:"; ls "$run/cloud/outbox"
