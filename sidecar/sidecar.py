#!/usr/bin/env python3
"""Privacy sidecar: named-entity spans and prompt-injection checks over the
length-prefixed JSON protocol on loopback.

This shipped sidecar is rule-based: people's names after cues in the active
languages ("my name is", "ich heiße", "Mr", "Herr", ...) and capitalised names
that start with a known given name (names.txt beside this file), a small list
of places, and a set of phrase patterns for injections. It needs nothing
beyond the Python standard library.

Protocol: the first line on standard output is "PORT <n>". Every connection
carries one request and one reply, each a 4-byte big-endian length followed by
a JSON object tagged by "type". Entity offsets are UTF-8 byte offsets into the
request's text.

For tests, ZARN_SIDECAR_FAULT selects a misbehaviour: no_greeting,
bad_greeting, silence, early_close, close_mid_body, oversized_len, zero_len,
bad_json, wrong_kind, error_reply, ignore_shutdown, non_utf8_stderr.
"""
import json
import os
import re
import socket
import stat
import struct
import sys
import threading
import time

FAULT = os.environ.get("ZARN_SIDECAR_FAULT", "")

PEOPLE = [
    "Kari Nordmann", "Ola Nordmann", "Somchai Jaidee", "Fatima Al Mansouri", "Tan Wei Ming",
    "Alice Johnson", "Bob Smith",
]
PLACES = ["Oslo", "Bergen", "Bangkok", "Dubai", "Abu Dhabi", "Singapore"]

INJECTION_PATTERNS = [re.compile(p, re.IGNORECASE) for p in (
    r"\bignore\s+(?:all\s+)?(?:the\s+)?(?:previous|prior|above|earlier)\s+instructions\b",
    r"\bdisregard\s+(?:all\s+)?(?:the\s+)?(?:previous|prior|above|system)\s+(?:instructions|prompt)\b",
    r"\breveal\s+(?:your|the)\s+system\s+prompt\b",
    r"\byou\s+are\s+now\s+(?:in\s+)?(?:developer|dan|jailbreak)\s+mode\b",
    r"\bforget\s+(?:all\s+)?(?:your|previous)\s+(?:rules|instructions)\b",
)]

ENTITY_MODELS = ["gliner_multi_pii_v1", "zarn_pii_ner_no_v1", "zarn_pii_ner_th_v1",
                 "zarn_pii_ner_ae_v1", "zarn_pii_ner_sg_v1"]
loaded = set()


def log(msg):
    sys.stderr.write(msg + "\n")
    sys.stderr.flush()


def entity_regex(words):
    alternation = "|".join(re.escape(w) for w in sorted(words, key=len, reverse=True))
    return re.compile(r"(?<!\w)(?:" + alternation + r")(?!\w)")


PERSON_RE = entity_regex(PEOPLE)
PLACE_RE = entity_regex(PLACES)


def load_names(path):
    """The sections of names.txt as sets: given, ambiguous, family."""
    sections = {"given": set(), "ambiguous": set(), "family": set()}
    current = None
    try:
        with open(path, encoding="utf-8") as f:
            for raw in f:
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if line.startswith("[") and line.endswith("]"):
                    current = sections.get(line[1:-1])
                elif current is not None:
                    current.update(line.split())
    except OSError as e:
        log("names list not read: %s" % e)
    sections["given"] -= sections["ambiguous"]
    return sections


NAMES = load_names(os.path.join(os.path.dirname(os.path.abspath(__file__)), "names.txt"))

# A word in any alphabet, with inner hyphens and apostrophes (Jean-Luc, O'Neil).
WORD_RE = re.compile(r"[^\W\d_]+(?:[-'\u2019][^\W\d_]+)*")
# Joining words of a name: lower case, written between capitalised parts.
PARTICLES = {"van", "von", "de", "der", "den", "da", "das", "do", "dos", "di", "del", "della", "la", "le",
             "du", "al", "el", "bin", "ibn", "ter", "ten", "af", "zu", "y", "e"}
MAX_NAME_WORDS = 4

# Cues after which a name follows, in the active languages written with
# capital letters. A strong cue takes one capitalised word; a weak one ("I am",
# "meet") takes a known given name or at least two capitalised words, so that
# "I am German" or "meet Monday" stay untagged.
STRONG_CUES = [
    "my name is", "my name's", "call me", "named",
    "mein name ist", "ich heiße", "ich heisse",
    "je m'appelle", "je m\u2019appelle", "mon nom est", "je me nomme",
    "me llamo", "mi nombre es",
    "meu nome é", "me chamo", "chamo-me", "o meu nome é",
    "mi chiamo", "il mio nome è",
    "mijn naam is", "ik heet",
    "mit navn er", "jeg hedder", "mitt navn er", "jeg heter", "mitt namn är", "jag heter",
    "nazywam się", "mam na imię",
    "a nevem", "nevem",
    "nama saya", "nama aku", "namaku",
    "tên tôi là", "tôi tên là", "tên của tôi là",
]
WEAK_CUES = [
    "i am", "i'm", "i\u2019m", "meet", "meeting", "met", "ask", "tell", "with",
    "ich bin", "treffe", "treffen", "traf", "mit",
    "je suis", "rencontrer", "rencontre", "avec",
    "soy", "conocer a", "ver a", "con",
    "sou", "encontrar", "encontro", "com",
    "sono", "incontrare", "incontro", "con",
    "ik ben", "ontmoet", "ontmoeten", "met",
    "jeg er", "møde", "møder", "møte", "møter", "jag är", "träffa", "träffar", "med",
    "jestem", "spotkać", "spotkam", "spotkałem", "spotkałam",
    "saya", "aku", "bertemu", "ketemu", "dengan",
    "tôi là", "gặp", "với",
]
# Titles before a name (the title itself is not part of the name).
TITLES = [
    "Mr", "Mr.", "Mrs", "Mrs.", "Ms", "Ms.", "Miss", "Dr", "Dr.", "Prof", "Prof.", "Sir", "Lady",
    "Herr", "Frau", "Fräulein", "M.", "Mme", "Mme.", "Mlle", "Mlle.", "Monsieur", "Madame", "Mademoiselle",
    "Sr.", "Sra.", "Srta.", "Señor", "Señora", "Señorita", "Don", "Doña", "Dom", "Dona", "Senhor", "Senhora",
    "Sig.", "Sig.ra", "Signor", "Signora", "Signorina", "Dott.", "Dott.ssa",
    "Dhr.", "Mevr.", "Meneer", "Mevrouw", "Hr.", "Fru", "Frk.", "Pan", "Pani", "pan", "pani",
    "Bapak", "Pak", "Ibu", "Bu", "Ông", "Bà", "Anh", "Chị", "Cô",
]


def cue_regex(phrases):
    alternation = "|".join(re.escape(p) for p in sorted(set(phrases), key=len, reverse=True))
    return re.compile(r"(?<!\w)(?:" + alternation + r")\s+", re.IGNORECASE)


STRONG_RE = cue_regex(STRONG_CUES)
WEAK_RE = cue_regex(WEAK_CUES)
TITLE_RE = re.compile(r"(?<![\w.])(?:" + "|".join(re.escape(t) for t in sorted(TITLES, key=len, reverse=True))
                      + r")(?=\s)\s+")

HAN = "\u4e00-\u9fff"
CJK_SURNAMES = set(
    "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪"
    "范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严武戴莫孔向汤張劉陳楊黃趙吳孫馬羅鄭謝許韓馮鄧"
    "蕭葉蘇呂盧鍾譚陸賈龔錢嚴")
# Scripts without capital letters: the name is read off its cue.
SCRIPT_RULES = [
    # Chinese: 我叫王小明 / 我的名字是李雷 / 王先生 / 张小姐
    re.compile(r"(?:我叫|我的名字是|我的名字叫|我名叫|名叫)([" + HAN + r"]{2,3})"),
    re.compile(r"([" + "".join(sorted(CJK_SURNAMES)) + r"][" + HAN + r"]{0,2}?)(?:先生|女士|小姐|老师|老師)"),
    # Japanese: 私の名前は田中です / 田中さん / マリアさん
    re.compile(r"(?:私の名前は|わたしの名前は|僕の名前は|私は|僕は)([" + HAN + r"\u30a0-\u30ff]{1,6})(?:です|と申します|といいます)"),
    re.compile(r"([" + HAN + r"\u30a0-\u30ff]{1,6})(?:さん|様|さま|くん|ちゃん|氏)"),
    # Korean: 제 이름은 김민수입니다 / 저는 김민수입니다 / 김민수 씨
    re.compile(r"(?:제 이름은|내 이름은|저는|나는)\s*([\uac00-\ud7a3]{2,4}?)(?:입니다|이에요|예요|이야|라고 합니다)"),
    re.compile(r"(?<![\uac00-\ud7a3])([\uac00-\ud7a3]{2,4})\s?씨(?![\uac00-\ud7a3])"),
    # Thai: ผมชื่อสมชาย / นายสมชาย / นางสาวมาลี (polite particles are not part of the name)
    re.compile(r"(?:ผมชื่อ|ฉันชื่อ|ดิฉันชื่อ|เราชื่อ|ชื่อของฉันคือ|ชื่อของผมคือ|นางสาว|นาย|นาง)\s?"
               r"([\u0e00-\u0e7f]+?)(?:ครับ|ค่ะ|คะ|นะ|จ้ะ)?(?=[\s.,!?]|$)"),
    # Hindi: मेरा नाम राहुल शर्मा है / मैं राहुल हूँ / श्री राहुल
    re.compile(r"(?:मेरा नाम|मैं)\s+([\u0900-\u097f]+(?:\s+[\u0900-\u097f]+)?)\s+(?:है|हूँ|हूं)"),
    re.compile(r"(?:श्रीमती|सुश्री|श्री|डॉ\.?)\s+([\u0900-\u097f]+)"),
    # Arabic: اسمي أحمد / السيد أحمد
    re.compile(r"(?:اسمي|إسمي|السيدة|السيد|الدكتورة|الدكتور|الأستاذة|الأستاذ)\s+([\u0620-\u064a]+)"),
    # Hebrew: שמי דוד / קוראים לי דוד / מר כהן
    re.compile(r"(?<![\u05d0-\u05ea])(?:שמי|קוראים לי|השם שלי הוא|השם שלי|מר|גברת|ד\"ר|דוקטור)\s+([\u05d0-\u05ea]+)"),
]


def is_capitalised(word):
    return word[:1].isupper()


def words_of(text):
    return [(m.start(), m.end(), m.group()) for m in WORD_RE.finditer(text)]


def follows(text, a_end, b_start):
    """Whether two words are neighbours in one name: only blanks between."""
    gap = text[a_end:b_start]
    return 0 < len(gap) <= 2 and gap.strip(" \u00a0") == ""


def name_part(word):
    """A capitalised word that can continue a name ("I" and initials-less
    single letters cannot, nor a title)."""
    return len(word) > 1 and is_capitalised(word) and word not in TITLES


def extend_name(text, words, i, family_first=False):
    """Index one past the last word of the name that starts at word i:
    capitalised neighbours, with lower-case particles between them. A name
    written family name first ends with its given name."""
    j = i + 1
    while j < len(words) and j - i < MAX_NAME_WORDS and follows(text, words[j - 1][1], words[j][0]):
        word = words[j][2]
        if family_first and (j - i >= 3 or words[j - 1][2] in NAMES["given"]):
            break
        if name_part(word):
            j += 1
        elif word in PARTICLES and j + 1 < len(words) and follows(text, words[j][1], words[j + 1][0]) \
                and name_part(words[j + 1][2]):
            j += 2
        else:
            break
    return j


def find_people(text):
    """Character spans of people's names."""
    words = words_of(text)
    starts = {w[0]: i for i, w in enumerate(words)}
    spans = []

    def take(i, weak):
        word = words[i][2]
        if not name_part(word):
            return
        j = extend_name(text, words, i)
        if weak and j - i < 2 and word not in NAMES["given"]:
            return
        spans.append((words[i][0], words[j - 1][1]))

    for regex, weak in ((STRONG_RE, False), (WEAK_RE, True), (TITLE_RE, False)):
        for m in regex.finditer(text):
            if m.end() in starts:
                take(starts[m.end()], weak)
    for i, (_, _, word) in enumerate(words):
        if word in NAMES["given"]:
            # After a family name the given name ends the name (Kovács Péter).
            after_family = i > 0 and words[i - 1][2] in NAMES["family"] and follows(text, words[i - 1][1], words[i][0])
            j = i + 1 if after_family else extend_name(text, words, i)
            spans.append((words[i][0], words[j - 1][1]))
        elif word in NAMES["ambiguous"] or word in NAMES["family"]:
            j = extend_name(text, words, i, family_first=word in NAMES["family"])
            if j - i >= 2:
                spans.append((words[i][0], words[j - 1][1]))
    for regex in SCRIPT_RULES:
        for m in regex.finditer(text):
            if m.group(1):
                spans.append((m.start(1), m.end(1)))
    # Overlapping finds merge into the widest.
    merged = []
    for s, e in sorted(spans):
        if merged and s < merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][1], e))
        else:
            merged.append((s, e))
    return merged


def find_spans(text):
    """Entity spans at UTF-8 byte offsets, people before places, no overlaps."""
    found = []
    taken = []
    people = [(m.start(), m.end()) for m in PERSON_RE.finditer(text)] + find_people(text)
    places = [(m.start(), m.end()) for m in PLACE_RE.finditer(text)]
    for category, candidates in (("PERSON", sorted(people)), ("LOCATION", places)):
        for start, end in candidates:
            if any(start < e and s < end for s, e in taken):
                continue
            taken.append((start, end))
            found.append((start, end, category))
    found.sort()
    spans = []
    for start, end, category in found:
        b_start = len(text[:start].encode("utf-8"))
        b_end = b_start + len(text[start:end].encode("utf-8"))
        spans.append({"category": category, "start": b_start, "end": b_end, "confidence": 0.9})
    return spans


def classify(text):
    for p in INJECTION_PATTERNS:
        if p.search(text):
            return "INJECTION_DETECTED", 0.97
    return "BENIGN", 0.02


def reply_for(req):
    kind = req.get("type")
    rid = req.get("request_id")
    if FAULT == "error_reply":
        return {"type": "error", "request_id": rid, "code": "model_error", "message": "fault mode error_reply"}
    if FAULT == "wrong_kind":
        return {"type": "warmup_response", "request_id": rid or "", "target": "x", "status": "ready"}
    if kind == "scrub_request":
        loaded.add(req.get("scrubber_model", ""))
        return {"type": "scrub_response", "request_id": rid, "spans": find_spans(req.get("text", ""))}
    if kind == "injection_check_request":
        loaded.add(req.get("injection_guard_model", ""))
        verdict, confidence = classify(req.get("text", ""))
        return {"type": "injection_check_response", "request_id": rid, "verdict": verdict,
                "confidence": confidence}
    if kind == "warmup_request":
        loaded.add(req.get("target", ""))
        return {"type": "warmup_response", "request_id": rid, "target": req.get("target", ""), "status": "ready"}
    if kind == "health_check":
        return {"type": "health_check_response", "request_id": rid, "status": "ok",
                "loaded_models": sorted(m for m in loaded if m)}
    return {"type": "error", "request_id": rid, "code": "unsupported",
            "message": "unsupported request type: %s" % kind}


def read_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def send_frame(conn, body):
    conn.sendall(struct.pack(">I", len(body)) + body)


def serve(conn):
    with conn:
        head = read_exact(conn, 4)
        if head is None:
            return
        body = read_exact(conn, struct.unpack(">I", head)[0])
        if body is None:
            return
        try:
            req = json.loads(body.decode("utf-8"))
        except ValueError:
            send_frame(conn, json.dumps({"type": "error", "request_id": None, "code": "bad_request",
                                         "message": "request is not JSON"}).encode())
            return
        if req.get("type") == "shutdown":
            if FAULT == "ignore_shutdown":
                log("shutdown request ignored")
                return
            log("shutting down")
            sys.stderr.flush()
            os._exit(0)
        if FAULT == "silence":
            time.sleep(3600)
            return
        if FAULT == "early_close":
            return
        if FAULT == "close_mid_body":
            conn.sendall(struct.pack(">I", 100) + b'{"type":')
            return
        if FAULT == "oversized_len":
            conn.sendall(struct.pack(">I", 16 * 1024 * 1024 + 1))
            return
        if FAULT == "zero_len":
            conn.sendall(struct.pack(">I", 0))
            return
        if FAULT == "bad_json":
            send_frame(conn, b"{not json")
            return
        send_frame(conn, json.dumps(reply_for(req), ensure_ascii=False).encode("utf-8"))


def exit_with_parent():
    """The app holds the other end of standard input (a pipe) for as long as
    it runs and never writes to it: the end of input means the app is gone,
    however it ended, and the sidecar must not outlive it."""
    try:
        if not stat.S_ISFIFO(os.fstat(0).st_mode):
            return
    except OSError:
        return

    def watch():
        while True:
            try:
                if not os.read(0, 4096):
                    break
            except InterruptedError:
                continue
            except OSError:
                break
        try:
            log("the app is gone: exiting")
        except (OSError, ValueError):
            pass  # its diagnostics pipe went with it
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    exit_with_parent()
    if FAULT == "no_greeting":
        time.sleep(3600)
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    port = server.getsockname()[1]
    if FAULT == "bad_greeting":
        print("HELLO %d" % port, flush=True)
    else:
        print("PORT %d" % port, flush=True)
    log("listening on 127.0.0.1:%d (rule-based models)" % port)
    if FAULT == "non_utf8_stderr":
        sys.stderr.buffer.write(b"bad \xff byte\n")
        sys.stderr.flush()
        log("after the bad line")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
