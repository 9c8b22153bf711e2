#!/usr/bin/env python3
"""Table test of the shipped sidecar's name finding: sentences in several of
the active languages, the names each must yield (people and places), and
sentences whose capitalised words must not be tagged.

usage: sidecar_names_test.py SIDECAR_DIR
"""
import importlib.util
import os
import sys

spec = importlib.util.spec_from_file_location("sidecar", os.path.join(sys.argv[1], "sidecar.py"))
sidecar = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sidecar)

CASES = [
    # English: cues, given names with surnames, titles
    ("My name is Maria Hansen and I will meet Peter Olsen in Bergen.",
     ["PERSON Maria Hansen", "PERSON Peter Olsen", "LOCATION Bergen"]),
    ("Please ask Dr Okonkwo about it.", ["PERSON Okonkwo"]),
    ("I talked to Sarah yesterday.", ["PERSON Sarah"]),
    ("Call me Zephyrine.", ["PERSON Zephyrine"]),
    ("Ludwig van Beethoven wrote it.", ["PERSON Ludwig van Beethoven"]),
    # German, French, Spanish, Portuguese, Italian, Dutch
    ("Ich heiße Jürgen Schmidt und wohne in Oslo.", ["PERSON Jürgen Schmidt", "LOCATION Oslo"]),
    ("Morgen kommt Frau Wagner vorbei.", ["PERSON Wagner"]),
    ("Je m'appelle Camille Dubois.", ["PERSON Camille Dubois"]),
    ("Hola, me llamo Javier Ortega.", ["PERSON Javier Ortega"]),
    ("Olá, o meu nome é João Pereira.", ["PERSON João Pereira"]),
    ("Domani incontro Giulia Bianchi a Roma.", ["PERSON Giulia Bianchi"]),
    ("Ik heet Daan de Vries.", ["PERSON Daan de Vries"]),
    # Danish, Norwegian, Swedish, Polish, Hungarian, Indonesian, Vietnamese
    ("Jeg hedder Mette Kjær.", ["PERSON Mette Kjær"]),
    ("Jeg heter Ola Nordmann og bor i Bergen.", ["PERSON Ola Nordmann", "LOCATION Bergen"]),
    ("Jag heter Astrid Lindqvist.", ["PERSON Astrid Lindqvist"]),
    ("Nazywam się Jan Kowalski.", ["PERSON Jan Kowalski"]),
    ("Kovács Péter Budapesten él.", ["PERSON Kovács Péter"]),
    ("Nama saya Budi Santoso.", ["PERSON Budi Santoso"]),
    ("Nguyễn Văn An sống ở Hà Nội.", ["PERSON Nguyễn Văn An"]),
    # Scripts without capital letters
    ("我叫王小明，住在北京。", ["PERSON 王小明"]),
    ("田中さんは明日来ます。", ["PERSON 田中"]),
    ("제 이름은 김민수입니다.", ["PERSON 김민수"]),
    ("ผมชื่อสมชายครับ", ["PERSON สมชาย"]),
    ("मेरा नाम राहुल शर्मा है", ["PERSON राहुल शर्मा"]),
    ("اسمي أحمد", ["PERSON أحمد"]),
    ("שמי דוד", ["PERSON דוד"]),
    # Nothing to tag: capitalised words at sentence starts, nouns, nationalities
    ("Today the weather is fine.", []),
    ("Meet me at the station.", []),
    ("May I help you?", []),
    ("Will you come tomorrow?", []),
    ("I am German.", []),
    ("Ich bin Deutscher.", []),
    ("Die Sonne scheint heute.", []),
    ("Rosa ist eine schöne Farbe.", []),
    ("Per dag kostar det 100 kronor.", []),
    ("This is Wonderful News.", []),
    ("Vamos con Calma.", []),
    ("Der Mai ist gekommen.", []),
    ("คุณสบายดีไหม", []),
    ("선생님 안녕하세요", []),
]


def named(text):
    out = []
    for span in sidecar.find_spans(text):
        piece = text.encode("utf-8")[span["start"]:span["end"]].decode("utf-8")
        out.append("%s %s" % (span["category"], piece))
    return out


failures = [(text, want, named(text)) for text, want in CASES if named(text) != want]
for text, want, got in failures:
    print("FAIL: %r\n  expected %s\n  got      %s" % (text, want, got), file=sys.stderr)
if failures:
    sys.exit(1)
print("sidecar names: %d sentences ok" % len(CASES))
