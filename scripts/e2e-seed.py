#!/usr/bin/env python3
"""Makes accounts of one company on a running kovrel-cloud, through its protocol, for a manual or
scripted run of the desktop client:

    python3 scripts/e2e-seed.py http://127.0.0.1:8417 PASSWORD ann@acme.test:Ann:Archer ...

Each account is signed up (or signed in when it exists) and given its account record with the
names after the address. Prints one line per account: address and uid."""
import json
import sys
import urllib.error
import urllib.request


def post(base, path, body, token=None):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request) as reply:
            return reply.status, json.loads(reply.read() or b"{}")
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read() or b"{}")


def session(base, email, password):
    status, body = post(base, "/v1/accounts:signUp", {"email": email, "password": password})
    if status != 200:
        status, body = post(base, "/v1/accounts:signIn", {"email": email, "password": password})
    if status != 200:
        sys.exit(f"{email}: {status} {body}")
    return body


def main():
    base, password, specs = sys.argv[1], sys.argv[2], sys.argv[3:]
    for spec in specs:
        email, first, last = spec.split(":")
        signed_in = session(base, email, password)
        uid = signed_in["user"]["uid"]
        root = email.rsplit("@", 1)[1].lower()
        record = {"uid": uid, "email": email, "firstName": first, "lastName": last, "middleName": "",
                  "mobile": "", "country": "", "isAdmin": False, "status": "online"}
        status, body = post(base, "/v1/documents:commit",
                            {"writes": [{"kind": "merge", "path": f"{root}/users/uids/{uid}", "fields": record}]},
                            signed_in["idToken"])
        if status != 200:
            sys.exit(f"{email}: record {status} {body}")
        print(email, uid)


if __name__ == "__main__":
    main()
