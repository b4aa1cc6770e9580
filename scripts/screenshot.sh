#!/usr/bin/env bash
# Renders the account screens offscreen (no display needed) into var/screenshots/: signin.png,
# register.png, country.png and home.png; then the two chats with a conversation held on a
# kovrel-cloud of their own: chat.png and cross-domain-chat.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target kovrel_app_screens kovrel_chat_screens
mkdir -p var/screenshots
QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_app_screens var/screenshots
QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_chat_screens var/screenshots
