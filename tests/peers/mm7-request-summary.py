#!/usr/bin/python3
"""Reads recorded MM7 requests (HTTP head and body) as a VASP would, with Python's standard
email and xml.etree packages, and prints what such a reader sees.

For each file argument:
  FILE name
  L request line
  H name: value                 every header of the HTTP head, in order
  LENGTH ok | LENGTH declared=n actual=m
  P type|content-id|bytes       every leaf part of a multipart body (decoded payload size)
  M type|content-id             every multipart inside the body
  T part text                   the decoded text of text/plain parts (line breaks as \\n)
  S type|start                  the multipart type and start parameters
  X path{attr=value,...}=text   every element of the SOAP document in document order: local
                                names joined by "/", attributes by local name (sorted)
  NS uri                        the namespace of the element inside Body
  XMLERROR text                 the SOAP document did not parse
  DEFECTS n                     MIME defects the email parser found
"""
import sys
import xml.etree.ElementTree as ET
from email import policy
from email.parser import BytesParser


def local(name):
    return name.rsplit('}', 1)[-1]


def namespace(name):
    return name[1:].split('}', 1)[0] if name.startswith('{') else ''


def walk(element, path, out):
    here = path + '/' + local(element.tag) if path else local(element.tag)
    attrs = ','.join('%s=%s' % (local(k), v) for k, v in sorted(element.attrib.items(), key=lambda i: local(i[0])))
    text = (element.text or '').strip()
    out.append('X %s{%s}=%s' % (here, attrs, text))
    for child in element:
        walk(child, here, out)


def summarise_xml(data, out):
    try:
        root = ET.fromstring(data)
    except ET.ParseError as error:
        out.append('XMLERROR %s' % error)
        return
    walk(root, '', out)
    for child in root:
        if local(child.tag) == 'Body':
            for request in child:
                out.append('NS %s' % namespace(request.tag))


def main():
    for path in sys.argv[1:]:
        with open(path, 'rb') as handle:
            raw = handle.read()
        out = ['FILE %s' % path.rsplit('/', 1)[-1]]
        head, _, body = raw.partition(b'\r\n\r\n')
        lines = head.decode('latin-1').split('\r\n')
        out.append('L %s' % lines[0])
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(':')
            headers.append((name.strip(), value.strip()))
            out.append('H %s: %s' % (name.strip(), value.strip()))
        declared = [v for n, v in headers if n.lower() == 'content-length']
        if declared and int(declared[0]) == len(body):
            out.append('LENGTH ok')
        else:
            out.append('LENGTH declared=%s actual=%d' % (declared[0] if declared else '-', len(body)))
        content_type = [v for n, v in headers if n.lower() == 'content-type']
        mime = b'Content-Type: ' + (content_type[0] if content_type else 'text/plain').encode('latin-1')
        message = BytesParser(policy=policy.default).parsebytes(mime + b'\r\n\r\n' + body)
        defects = len(message.defects)
        if message.is_multipart():
            out.append('S %s|%s' % (message.get_param('type') or '', message.get_param('start') or ''))
            soap = None
            for part in message.walk():
                defects += len(part.defects)
                if part.is_multipart():
                    if part is not message:
                        out.append('M %s|%s' % (part.get_content_type(), part.get('Content-ID', '')))
                    continue
                payload = part.get_payload(decode=True) or b''
                cid = part.get('Content-ID', '')
                out.append('P %s|%s|%d' % (part.get_content_type(), cid, len(payload)))
                if soap is None and part.get_content_type() == 'text/xml':
                    soap = payload
                elif part.get_content_type() == 'text/plain':
                    charset = part.get_content_charset() or 'us-ascii'
                    out.append('T %s' % payload.decode(charset, 'replace').replace('\r', '').replace('\n', '\\n'))
            if soap is not None:
                summarise_xml(soap, out)
        else:
            summarise_xml(body, out)
        out.append('DEFECTS %d' % defects)
        print('\n'.join(out))


if __name__ == '__main__':
    main()
