#!/usr/bin/env python3
"""Writes the legal documents shipped under resources/assets/legal.

The texts live here; the PDFs are small, plain and reproducible (no dates,
standard fonts only), so running this again gives the same bytes.
Usage: python3 scripts/make_legal_pdfs.py [output-dir]
"""
import os
import sys
import textwrap

PRODUCT = "Zarn Vantor"

DOCS = {
    "about.pdf": ("About " + PRODUCT, [
        "# What it is",
        PRODUCT + " is a desktop workbench for large language models. It runs chat sessions against models "
        "served by a model runtime on your own computer and, only when you allow it, against external chat "
        "and web-search providers that you configure with your own keys.",
        "# Local first",
        "Your sessions, personas, retrieval corpora, audit vault and interaction log are ordinary files in your "
        "user data directory. Nothing is uploaded unless you choose a route that uses an external provider.",
        "# Accountability",
        "Every action of consequence is sealed into an append-only audit vault of daily hash chains, so you can "
        "check later what happened and when. You can export the vault and your sessions as TXT, PDF, JSONL "
        "and ZIP files.",
        "# Version",
        "Application version 1.1.0.",
    ]),
    "terms_of_service.pdf": ("Terms of Service", [
        "# Use of the software",
        "You may install and use " + PRODUCT + " on computers that you own or control. You are responsible for "
        "the models you run, the providers you connect and the content you create with them.",
        "# External providers",
        "When you connect an external chat or search provider, your requests go to that provider under its own "
        "terms. Provider keys stay in the encrypted secret store on your computer.",
        "# No warranty",
        "The software is provided as is, without warranty of any kind. Answers of language models can be wrong, "
        "incomplete or inappropriate; check them before you rely on them.",
        "# Limitation of liability",
        "To the extent the law allows, the makers of " + PRODUCT + " are not liable for damages arising from its "
        "use, including loss of data. Keep backups of files that matter to you.",
        "# Changes",
        "These terms may change with a new version of the software; the version you use ships with its terms.",
    ]),
    "privacy_policy.pdf": ("Privacy Policy", [
        "# Data stays on your device",
        PRODUCT + " stores its data in your user data directory: sessions, personas, corpora, the audit vault, "
        "the interaction log, your local profile and the encrypted secret store. The makers of " + PRODUCT + " "
        "receive none of it.",
        "# Privacy filter",
        "Before text leaves your computer for an external provider, the privacy filter can replace personal data "
        "and credentials with numbered placeholders and restore them in the answer. The mapping is stored "
        "encrypted and deleted after use.",
        "# Network access",
        "The application talks to the local model runtime on the loopback interface. It contacts external "
        "providers, the model hub and the update service only when you use those features.",
        "# Your control",
        "You can export, archive and delete your sessions and personas at any time. Removing the data directory "
        "removes everything the application stored.",
    ]),
    "ai_disclosure.pdf": ("AI Disclosure", [
        "# Generated content",
        "Answers shown in " + PRODUCT + " are produced by language models. They are generated text, not the "
        "statements of a person, and may contain errors or invented facts.",
        "# Which model answered",
        "Each answer comes from the local model or external provider selected for its route. Sessions record "
        "the model and persona that produced each message.",
        "# Personas",
        "Personas change the instructions given to a model. They do not give a model knowledge, authority or "
        "judgement it does not have.",
        "# Decisions",
        "Do not use generated answers as the only basis for medical, legal, financial or safety decisions.",
    ]),
    "open_source_licenses.pdf": ("Open Source Licenses", [
        "# Components",
        PRODUCT + " is built with the following open source components, each used under its own licence:",
        "- nlohmann/json: MIT",
        "- OpenSSL: Apache License 2.0",
        "- libcurl: curl licence (MIT style)",
        "- SQLite: public domain",
        "- sqlite-vec: MIT or Apache License 2.0",
        "- libxml2: MIT",
        "- PCRE2: BSD licence",
        "- libargon2: CC0 1.0 or Apache License 2.0",
        "- Poppler: GNU GPL version 2 or later",
        "- libzip: BSD 3-clause",
        "- Brotli: MIT",
        "- libsodium: ISC",
        "- FreeXL: MPL 1.1, GPL 2.0 or LGPL 2.1",
        "- libidn2: GNU LGPL version 3 or GPL version 2, or later",
        "- GTK and GLib: GNU LGPL version 2.1 or later",
        "- WebKitGTK: GNU LGPL version 2.1 and BSD licences",
        "- Asio: Boost Software License 1.0",
        "- React: MIT",
        "- marked: MIT",
        "- DOMPurify: Apache License 2.0 or MPL 2.0",
        "- Prism: MIT",
        "- Lucide icons: ISC",
        "- ulid: MIT",
        "# Licence texts",
        "The full licence texts come with each component as installed by your system's package manager or "
        "bundled with the interface's sources.",
    ]),
}

PAGE_W, PAGE_H = 595.28, 841.89
MARGIN = 56
WRAP = 92


def escape(s):
    return s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def layout(title, paragraphs):
    """Yields pages, each a list of (font, size, text) lines."""
    lines = [("F2", 18, title), ("F1", 10, "")]
    for p in paragraphs:
        if p.startswith("# "):
            lines += [("F1", 10, ""), ("F2", 12, p[2:])]
        elif p.startswith("- "):
            lines += [("F1", 10, "   " + w) for w in textwrap.wrap(p, WRAP - 3)]
        else:
            lines += [("F1", 10, w) for w in textwrap.wrap(p, WRAP)]
    pages, page, y = [], [], PAGE_H - MARGIN
    for font, size, text in lines:
        step = size * 1.5
        if y - step < MARGIN:
            pages.append(page)
            page, y = [], PAGE_H - MARGIN
        y -= step
        page.append((font, size, y, text))
    pages.append(page)
    return pages


def pdf_bytes(title, paragraphs):
    pages = layout(title, paragraphs)
    objs = []  # index 0 is object 1

    def add(body):
        objs.append(body)
        return len(objs)

    catalog = add(None)
    pages_obj = add(None)
    f1 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    f2 = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    info = add(("<< /Title (%s - %s) /Producer (%s) >>" % (escape(PRODUCT), escape(title), escape(PRODUCT))).encode())
    kids = []
    for page in pages:
        ops = []
        for font, size, y, text in page:
            if text:
                ops.append("BT /%s %d Tf %.2f %.2f Td (%s) Tj ET" % (font, size, MARGIN, y, escape(text)))
        stream = "\n".join(ops).encode("latin-1")
        content = add(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
        kids.append(add(("<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %.2f %.2f] "
                         "/Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> >> /Contents %d 0 R >>"
                         % (pages_obj, PAGE_W, PAGE_H, f1, f2, content)).encode()))
    objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_obj
    objs[pages_obj - 1] = ("<< /Type /Pages /Kids [%s] /Count %d >>"
                           % (" ".join("%d 0 R" % k for k in kids), len(kids))).encode()

    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objs, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objs) + 1, catalog, info, xref)
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "assets", "legal")
    os.makedirs(out_dir, exist_ok=True)
    for name, (title, paragraphs) in DOCS.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(pdf_bytes(title, paragraphs))


if __name__ == "__main__":
    main()
