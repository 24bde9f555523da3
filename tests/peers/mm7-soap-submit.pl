#!/usr/bin/perl
# An MM7 SubmitReq written by SOAP::Lite with its text content attached by MIME::Tools (SOAP
# with attachments), posted to the relay's /mm7 with Basic credentials given on the relay's
# 401 challenge. Prints "StatusCode=<code>" and "MessageID=<id>" of the answer.
# Usage: mm7-soap-submit.pl URL USER PASSWORD RECIPIENT
use strict;
use warnings;
use MIME::Entity;
use SOAP::Lite;

my ($url, $user, $password, $recipient) = @ARGV;
die "usage: $0 URL USER PASSWORD RECIPIENT\n" unless defined $recipient;
my $ns = 'http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2';

my $content = MIME::Entity->build(
  Type => 'text/plain', Charset => 'us-ascii', Encoding => '7bit',
  Id => '<mms_cid>', Data => ["Hello from SOAP::Lite\n"]);

my $client = SOAP::Lite->proxy($url)->default_ns($ns)->parts([$content]);
my ($host) = $url =~ m{^https?://([^/]+)};
$client->transport->credentials($host, 'MM7', $user, $password);

my $header = SOAP::Header->name('TransactionID' => 'perl-tx-1')->uri($ns)->mustUnderstand(1);
my @body = (
  SOAP::Data->name('MM7Version' => '5.5.0'),
  SOAP::Data->name('SenderIdentification' => \SOAP::Data->value(
    SOAP::Data->name('VASPID' => 'perl-vasp'),
    SOAP::Data->name('SenderAddress' => \SOAP::Data->name('Number' => '12345')))),
  SOAP::Data->name('Recipients' => \SOAP::Data->name('To' => \SOAP::Data->name('Number' => $recipient))),
  SOAP::Data->name('Subject' => 'Sent by Perl'),
  SOAP::Data->name('Content')->attr({href => 'cid:mms_cid'}),
);

my $answer = eval { $client->call(SOAP::Data->name('SubmitReq'), $header, @body) };
die "no answer: $@\n" unless $answer;
die 'fault: ' . $answer->faultstring . "\n" if $answer->fault;
print 'StatusCode=', ($answer->valueof('//StatusCode') // ''), "\n";
print 'MessageID=', ($answer->valueof('//MessageID') // ''), "\n";
