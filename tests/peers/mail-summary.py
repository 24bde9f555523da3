#!/usr/bin/python3
"""Reads mail files with Python's standard email package and prints what a mail reader sees.

For each file argument: "FILE name", then "H name: value" for every header (values unfolded),
"P type|filename|disposition|length|text" for each leaf part (text: the decoded text of
text/* parts and SMIL, with line breaks as "\\n"), and "DEFECTS n" for the parser's defects.
"""
import sys
from email import policy
from email.parser import BytesParser


def main():
    for path in sys.argv[1:]:
        with open(path, 'rb') as handle:
            message = BytesParser(policy=policy.default).parse(handle)
        print('FILE', path.rsplit('/', 1)[-1])
        for name, value in message.items():
            print('H %s: %s' % (name, str(value).replace('\r', '').replace('\n', '')))
        defects = len(message.defects)
        for part in message.walk():
            defects += len(part.defects)
            if part.is_multipart():
                continue
            payload = part.get_payload(decode=True) or b''
            text = ''
            if part.get_content_maintype() == 'text' or part.get_content_type() == 'application/smil':
                charset = part.get_content_charset() or 'utf-8'
                text = payload.decode(charset, 'replace').replace('\r', '').replace('\n', '\\n')
            print('P %s|%s|%s|%d|%s' % (part.get_content_type(), part.get_filename() or '',
                                       part.get_content_disposition() or '', len(payload), text))
        print('DEFECTS', defects)


if __name__ == '__main__':
    main()
