#!/usr/bin/env python3
"""Creates a member account on a running kovrel-cloud through its protocol: signs the address up
and writes its account record (the layout of a self-registered colleague, not an administrator).

    python3 scripts/seed-user.py EMAIL PASSWORD FIRST LAST [--server http://127.0.0.1:8417]

Prints the new account's uid. Meant for trying the program by hand until administrators can
create accounts from the client."""
import argparse
import datetime
import json
import sys
import urllib.error
import urllib.request


def call(server, path, body, token=None):
    request = urllib.request.Request(server + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)
    except urllib.error.HTTPError as error:
        sys.exit(f"seed-user: {path} answered {error.code}: {error.read().decode(errors='replace')}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("email")
    parser.add_argument("password")
    parser.add_argument("first")
    parser.add_argument("last")
    parser.add_argument("--server", default="http://127.0.0.1:8417")
    args = parser.parse_args()

    session = call(args.server, "/v1/accounts:signUp", {"email": args.email, "password": args.password})
    uid = session["user"]["uid"]
    domain = args.email.rsplit("@", 1)[1].lower()
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    record = {
        "uid": uid, "email": args.email, "firstName": args.first, "lastName": args.last,
        "middleName": "", "mobile": "", "country": "", "isAdmin": False,
        "fcmToken1": None, "fcmToken2": None, "fcmToken3": None,
        "lastLogin": {"$timestamp": now}, "status": "offline",
    }
    write = {"kind": "merge", "path": f"{domain}/users/uids/{uid}", "fields": record}
    call(args.server, "/v1/documents:commit", {"writes": [write]}, session["idToken"])
    call(args.server, "/v1/accounts:signOut", {}, session["idToken"])
    print(uid)


if __name__ == "__main__":
    main()
