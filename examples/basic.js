'use strict';
// The smallest use of vlox: start the library, create a client, poll it, release it.
const { Client } = require('..');

Client.initialize();
const client = new Client();
for (let i = 0; i < 3; i++) client.poll();
console.log(`client created, polled and released (uuid "${client.uuid()}")`);
client.release();
Client.uninitialize();
