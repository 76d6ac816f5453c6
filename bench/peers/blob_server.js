// The Node peer of the blob benchmark: a plain `http` server that streams one file for any
// GET and takes any PUT body into memory. On stdout: "port P" once listening.
'use strict';
const http = require('http');
const fs = require('fs');

const file = process.argv[2];
const server = http.createServer((request, response) => {
  if (request.method === 'GET') {
    const size = fs.statSync(file).size;
    response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': size,
                              Connection: 'close' });
    fs.createReadStream(file).pipe(response);
    return;
  }
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks);
    const answer = JSON.stringify({ ok: true, size: body.length });
    response.writeHead(200, { 'Content-Type': 'application/json',
                              'Content-Length': Buffer.byteLength(answer), Connection: 'close' });
    response.end(answer);
  });
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
