#!/usr/bin/env python3
"""Makes accounts of one company on a running kovrel-cloud, through its protocol, for a manual or
scripted run of the desktop client:

    python3 scripts/e2e-seed.py [--data DIR] [--server BINARY] http://127.0.0.1:8417 PASSWORD \\
        ann@acme.test:Ann:Archer bob@acme.test:Bob:Baker ...

The first address registers the company as the registration page does (its record as the
company's administrator, the company's default rules, the registration entry) and is verified with
the operators' `verify-account` on the server's data folder (--data, by default var/cloud; --server,
by default build/default/cloud/server/kovrel-cloud). The administrator then creates the other
accounts, each of which writes its own record with the names after the address. An account that
exists is signed in instead. Prints one line per account: address and uid."""
import argparse
import json
import secrets
import subprocess
import sys
import urllib.error
import urllib.request

# What registering writes as the company's rules; the server takes nothing else from its
# administrator.
REGISTRATION_DEFAULTS = {"max_user_allowed": 10, "inactive_time": 30, "away_time": 30, "block_account_date": None,
                         "data_storage_allowed": 1000, "crossDomainMessaging": True}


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


def commit(base, token, writes, what):
    status, body = post(base, "/v1/documents:commit", {"writes": writes}, token)
    if status != 200:
        sys.exit(f"{what}: {status} {body}")


def session(base, email, password, creator_token=None):
    """Signs the account up (by the administrator when a token is given) or, when it exists, in;
    answers the session and whether it is new."""
    status, body = post(base, "/v1/accounts:signUp", {"email": email, "password": password}, creator_token)
    if status == 200:
        return body, True
    code = body.get("error", {}).get("status") or body.get("error", {}).get("code")
    signed_status, signed = post(base, "/v1/accounts:signIn", {"email": email, "password": password})
    if signed_status != 200:
        sys.exit(f"{email}: sign-up {status} {body}; sign-in {signed_status} {signed} ({code})")
    return signed, False


def record_of(uid, email, first, last, admin):
    return {"uid": uid, "email": email, "firstName": first, "lastName": last, "middleName": "",
            "mobile": "", "country": "", "isAdmin": admin, "status": "online"}


def register(base, password, spec, args):
    email, first, last = spec.split(":")
    root = email.rsplit("@", 1)[1].lower()
    signed_in, new = session(base, email, password)
    uid = signed_in["user"]["uid"]
    token = signed_in["idToken"]
    if new:
        commit(base, token, [{"kind": "merge", "path": f"{root}/users/uids/{uid}",
                              "fields": record_of(uid, email, first, last, True)}], f"{email}: record")
        commit(base, token, [{"kind": "set", "path": f"master_admin_control/{root}", "fields": REGISTRATION_DEFAULTS}],
               f"{email}: the company's rules")
        commit(base, token, [{"kind": "set", "path": "users/reg" + secrets.token_hex(8),
                              "fields": {"email": email, "domain": root}, "precondition": {"exists": False}}],
               f"{email}: the registration entry")
    if not signed_in["user"].get("emailVerified"):
        verified = subprocess.run([args.server, "verify-account", "--data", args.data, email], stdout=sys.stderr)
        if verified.returncode != 0:
            sys.exit(f"{email}: verify-account failed ({verified.returncode})")
    print(email, uid)
    return token


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="var/cloud", help="the server's data folder")
    parser.add_argument("--server", default="build/default/cloud/server/kovrel-cloud", help="the kovrel-cloud binary")
    parser.add_argument("base")
    parser.add_argument("password")
    parser.add_argument("specs", nargs="+", metavar="EMAIL:FIRST:LAST")
    args = parser.parse_args()
    base, password = args.base, args.password

    admin_token = register(base, password, args.specs[0], args)
    for spec in args.specs[1:]:
        email, first, last = spec.split(":")
        root = email.rsplit("@", 1)[1].lower()
        signed_in, _ = session(base, email, password, admin_token)
        uid = signed_in["user"]["uid"]
        commit(base, signed_in["idToken"], [{"kind": "merge", "path": f"{root}/users/uids/{uid}",
                                             "fields": record_of(uid, email, first, last, False)}],
               f"{email}: record")
        print(email, uid)


if __name__ == "__main__":
    main()
