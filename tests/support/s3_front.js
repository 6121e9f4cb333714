// A local S3-compatible store for the tests: s3rver behind a front that checks every request as Amazon S3
// does, since s3rver itself takes any Version 4 signature. The front checks the Authorization header (its
// scope: the day, the region, the service), the canonical request and its signature, the payload hash
// against the body, the clock (15 minutes either way) and, on uploads, a Content-Length; it refuses what S3
// refuses with S3's own error codes, and passes the rest on to s3rver unchanged.
//
//   node s3_front.js <s3rver package folder> <data folder> <request log>
//   environment: S3_FRONT_ACCESS_KEY_ID, S3_FRONT_SECRET_ACCESS_KEY, S3_FRONT_REGION
//
// Prints "listening <port>" once both servers listen on 127.0.0.1. Every request that reached s3rver is
// appended to the log as "<METHOD> <path and query> <status>", in the order their answers ended.

'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');

const [packageFolder, dataFolder, logFile] = process.argv.slice(2);
const accessKeyId = process.env.S3_FRONT_ACCESS_KEY_ID;
const secretAccessKey = process.env.S3_FRONT_SECRET_ACCESS_KEY;
const region = process.env.S3_FRONT_REGION || 'us-east-1';
const maxSkewMs = 15 * 60 * 1000;

const S3rver = require(path.join(packageFolder, 'node_modules', 's3rver'));

function errorXml(code, message) {
  return (
    '<?xml version="1.0" encoding="UTF-8"?>\n' +
    `<Error><Code>${code}</Code><Message>${message}</Message>` +
    `<RequestId>${crypto.randomBytes(8).toString('hex')}</RequestId></Error>`
  );
}

class Refusal {
  constructor(status, code, message) {
    this.status = status;
    this.code = code;
    this.message = message;
  }
}

const sha256 = data => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();

// Percent-encodes every byte but the unreserved ones, uppercase hex; '/' kept where asked.
function uriEncode(bytes, keepSlash) {
  let out = '';
  for (const byte of bytes) {
    const c = String.fromCharCode(byte);
    if (/[A-Za-z0-9\-._~]/.test(c) || (keepSlash && c === '/')) {
      out += c;
    } else {
      out += '%' + byte.toString(16).toUpperCase().padStart(2, '0');
    }
  }
  return out;
}

// The bytes of percent-encoded text ('+' is a plus, as S3 reads a path).
function percentDecode(text) {
  const bytes = [];
  for (let i = 0; i < text.length; ++i) {
    if (text[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(text.substr(i + 1, 2))) {
      bytes.push(parseInt(text.substr(i + 1, 2), 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(text[i], 'utf8'));
    }
  }
  return Buffer.from(bytes);
}

function canonicalQuery(query) {
  if (!query) {
    return '';
  }
  return query
    .split('&')
    .filter(item => item !== '')
    .map(item => {
      const equals = item.indexOf('=');
      const key = equals < 0 ? item : item.slice(0, equals);
      const value = equals < 0 ? '' : item.slice(equals + 1);
      return [uriEncode(percentDecode(key), false), uriEncode(percentDecode(value), false)];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([key, value]) => `${key}=${value}`)
    .join('&');
}

function parseAmzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  return m ? Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : NaN;
}

// Throws a Refusal for what S3 would refuse; returns nothing when the request may go on.
function check(request, body) {
  const authorization = request.headers['authorization'];
  if (!authorization) {
    throw new Refusal(403, 'AccessDenied', 'Access Denied');
  }
  const m = /^AWS4-HMAC-SHA256 Credential=([^,]+), ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(
    authorization,
  );
  if (!m) {
    throw new Refusal(400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed.');
  }
  const [, credential, signedHeaders, signature] = m;
  const scope = credential.split('/');
  if (scope.length !== 5) {
    throw new Refusal(400, 'AuthorizationHeaderMalformed', 'The credential is malformed.');
  }
  const [keyId, day, scopeRegion, service, terminator] = scope;
  if (keyId !== accessKeyId) {
    throw new Refusal(
      403,
      'InvalidAccessKeyId',
      'The AWS Access Key Id you provided does not exist in our records.',
    );
  }
  const stamp = request.headers['x-amz-date'];
  const at = parseAmzDate(stamp);
  if (Number.isNaN(at)) {
    throw new Refusal(403, 'AccessDenied', 'AWS authentication requires a valid Date or x-amz-date header');
  }
  if (Math.abs(Date.now() - at) > maxSkewMs) {
    throw new Refusal(
      403,
      'RequestTimeTooSkewed',
      'The difference between the request time and the current time is too large.',
    );
  }
  if (day !== stamp.slice(0, 8) || service !== 's3' || terminator !== 'aws4_request') {
    throw new Refusal(400, 'AuthorizationHeaderMalformed', 'The credential scope is not valid.');
  }
  if (scopeRegion !== region) {
    throw new Refusal(
      400,
      'AuthorizationHeaderMalformed',
      `The authorization header is malformed; the region '${scopeRegion}' is wrong; expecting '${region}'`,
    );
  }
  const payloadHash = request.headers['x-amz-content-sha256'];
  if (!payloadHash) {
    throw new Refusal(400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256');
  }
  if (payloadHash !== 'UNSIGNED-PAYLOAD') {
    if (!/^[0-9a-f]{64}$/.test(payloadHash)) {
      throw new Refusal(400, 'InvalidArgument', 'x-amz-content-sha256 must be UNSIGNED-PAYLOAD or a SHA-256');
    }
    if (payloadHash !== sha256(body)) {
      throw new Refusal(
        400,
        'XAmzContentSHA256Mismatch',
        "The provided 'x-amz-content-sha256' header does not match what was computed.",
      );
    }
  }
  const names = signedHeaders.split(';');
  const sorted = [...names].sort();
  if (names.join(';') !== sorted.join(';') || !names.includes('host')) {
    throw new Refusal(400, 'AuthorizationHeaderMalformed', 'SignedHeaders must be sorted and include host.');
  }
  for (const name of Object.keys(request.headers)) {
    if (name.startsWith('x-amz-') && !names.includes(name)) {
      throw new Refusal(403, 'AccessDenied', `There were headers present in the request which were not signed: ${name}`);
    }
  }
  const canonicalHeaders = names
    .map(name => {
      const value = request.headers[name];
      if (value === undefined) {
        throw new Refusal(403, 'AccessDenied', `A signed header is missing: ${name}`);
      }
      return `${name}:${String(value).trim().replace(/\s+/g, ' ')}\n`;
    })
    .join('');
  const target = request.url;
  const queryAt = target.indexOf('?');
  const rawPath = queryAt < 0 ? target : target.slice(0, queryAt);
  const query = queryAt < 0 ? '' : target.slice(queryAt + 1);
  const canonicalRequest = [
    request.method,
    uriEncode(percentDecode(rawPath), true),
    canonicalQuery(query),
    canonicalHeaders,
    signedHeaders,
    payloadHash,
  ].join('\n');
  const stringToSign = [
    'AWS4-HMAC-SHA256',
    stamp,
    `${day}/${scopeRegion}/s3/aws4_request`,
    sha256(canonicalRequest),
  ].join('\n');
  const signingKey = hmac(hmac(hmac(hmac('AWS4' + secretAccessKey, day), scopeRegion), 's3'), 'aws4_request');
  if (hmac(signingKey, stringToSign).toString('hex') !== signature) {
    throw new Refusal(
      403,
      'SignatureDoesNotMatch',
      'The request signature we calculated does not match the signature you provided. Check your key and signing method.',
    );
  }
  if ((request.method === 'PUT' || request.method === 'POST') && request.headers['content-length'] === undefined) {
    throw new Refusal(411, 'MissingContentLength', 'You must provide the Content-Length HTTP header.');
  }
}

function record(line) {
  fs.appendFileSync(logFile, line + '\n');
}

async function main() {
  const store = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory: dataFolder });
  const { port: storePort } = await store.run();

  const front = http.createServer((request, response) => {
    const pieces = [];
    request.on('data', piece => pieces.push(piece));
    request.on('end', () => {
      const body = Buffer.concat(pieces);
      try {
        check(request, body);
      } catch (refusal) {
        if (!(refusal instanceof Refusal)) {
          throw refusal;
        }
        record(`refused ${request.method} ${request.url} ${refusal.code}`);
        const xml = request.method === 'HEAD' ? '' : errorXml(refusal.code, refusal.message);
        response.writeHead(refusal.status, {
          'Content-Type': 'application/xml',
          'Content-Length': Buffer.byteLength(xml),
        });
        response.end(xml);
        return;
      }
      const headers = { ...request.headers };
      delete headers['transfer-encoding'];
      headers['content-length'] = String(body.length);
      const forwarded = http.request(
        { host: '127.0.0.1', port: storePort, method: request.method, path: request.url, headers },
        answer => {
          response.writeHead(answer.statusCode, answer.headers);
          answer.pipe(response);
          answer.on('end', () => record(`${request.method} ${request.url} ${answer.statusCode}`));
        },
      );
      forwarded.on('error', error => {
        response.writeHead(500, { 'Content-Type': 'application/xml' });
        response.end(errorXml('InternalError', String(error.message)));
      });
      forwarded.end(body);
    });
  });
  front.listen(0, '127.0.0.1', () => {
    process.stdout.write(`listening ${front.address().port}\n`);
  });
  // Ends with the test that started it: its standard input closes when the test goes, however it goes.
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
}

main().catch(error => {
  process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
  process.exit(1);
});
