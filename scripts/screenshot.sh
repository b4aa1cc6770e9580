#!/usr/bin/env bash
# Renders the screens offscreen (no display needed) into var/screenshots/: signin.png,
# register.png, country.png and home.png; then, against a kovrel-cloud of the renderer's own with a
# few accounts and messages, contacts.png (the contact list with unread rows), search.png,
# search_disabled.png, profile.png and password.png, groups.png and group_members.png, the menu's
# pages profile_page.png, privacy.png, terms.png, contact_us.png, contact_us_invalid.png and
# contact_us_sent.png; the two chats with a conversation held on a kovrel-cloud of their own:
# chat.png and cross-domain-chat.png; the group chat's screens and dialogs (group_*.png); and the
# administrators' portals, their sections and dialogs, taken by their tests (admin/*.png).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default -j 3 --target kovrel_app_screens kovrel_chat_screens kovrel_group_screens kovrel_app_admin_tests
mkdir -p var/screenshots
QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_app_screens var/screenshots
QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_chat_screens var/screenshots
QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_group_screens var/screenshots
KOVREL_SCREENSHOTS=var/screenshots/admin QT_QPA_PLATFORM=offscreen build/default/app/tests/kovrel_app_admin_tests \
  --gtest_filter='AdminPagesTest.*:CreateUserTest.*:MasterPortalTest.*:RulesEditorTest.*' >/dev/null
