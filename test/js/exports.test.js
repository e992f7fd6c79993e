'use strict';
// What the module exports: the class, the flat constants and the enumerations,
// in their order, and the package entries that pass them on.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { vlox, control, buildDir, newClient } = require('./helpers');

const FLAT = [
  ['MEDIA_TYPE_AUDIO', 1],
  ['MEDIA_TYPE_VIDEO', 2],
  ['MEDIA_TYPE_DESKSHARE', 4],
  ['MEDIA_TYPE_TRANSCRIPT', 8],
  ['MEDIA_TYPE_CHAT', 16],
  ['MEDIA_TYPE_ALL', 32],
  ['SESSION_EVENT_ADD', 1],
  ['SESSION_EVENT_STOP', 2],
  ['SESSION_EVENT_PAUSE', 3],
  ['SESSION_EVENT_RESUME', 4],
  ['USER_JOIN', 0],
  ['USER_LEAVE', 1],
  ['EVENT_UNDEFINED', 0],
  ['EVENT_FIRST_PACKET_TIMESTAMP', 1],
  ['EVENT_ACTIVE_SPEAKER_CHANGE', 2],
  ['EVENT_PARTICIPANT_JOIN', 3],
  ['EVENT_PARTICIPANT_LEAVE', 4],
  ['EVENT_SHARING_START', 5],
  ['EVENT_SHARING_STOP', 6],
  ['EVENT_MEDIA_CONNECTION_INTERRUPTED', 7],
  ['EVENT_CONSUMER_ANSWERED', 8],
  ['EVENT_CONSUMER_END', 9],
  ['EVENT_USER_ANSWERED', 10],
  ['EVENT_USER_END', 11],
  ['EVENT_USER_HOLD', 12],
  ['EVENT_USER_UNHOLD', 13],
  ['VLOX_SDK_FAILURE', -1],
  ['VLOX_SDK_OK', 0],
  ['VLOX_SDK_TIMEOUT', 1],
  ['VLOX_SDK_NOT_EXIST', 2],
  ['VLOX_SDK_WRONG_TYPE', 3],
  ['VLOX_SDK_INVALID_STATUS', 4],
  ['VLOX_SDK_INVALID_ARGS', 5],
  ['SESS_STATUS_ACTIVE', 0],
  ['SESS_STATUS_PAUSED', 1],
];

const ENUMS = [
  ['AudioContentType', { UNDEFINED: 0, RTP: 1, RAW_AUDIO: 2, FILE_STREAM: 4, TEXT: 5 }],
  ['AudioCodec', { UNDEFINED: 0, L16: 1, G711: 2, G722: 3, OPUS: 4 }],
  ['AudioSampleRate', { SR_8K: 0, SR_16K: 1, SR_32K: 2, SR_48K: 3 }],
  ['AudioChannel', { MONO: 1, STEREO: 2 }],
  ['AudioDataOption', { UNDEFINED: 0, AUDIO_MIXED_STREAM: 1, AUDIO_MULTI_STREAMS: 2 }],
  ['VideoContentType', { UNDEFINED: 0, RTP: 1, RAW_VIDEO: 3, FILE_STREAM: 4, TEXT: 5 }],
  ['VideoCodec', { UNDEFINED: 0, JPG: 5, PNG: 6, H264: 7 }],
  ['VideoResolution', { SD: 1, HD: 2, FHD: 3, QHD: 4 }],
  [
    'VideoDataOption',
    {
      UNDEFINED: 0,
      VIDEO_SINGLE_ACTIVE_STREAM: 3,
      VIDEO_MIXED_SPEAKER_VIEW: 4,
      VIDEO_MIXED_GALLERY_VIEW: 5,
    },
  ],
  [
    'MediaDataType',
    {
      UNDEFINED: 0,
      AUDIO: 1,
      VIDEO: 2,
      DESKSHARE: 4,
      TRANSCRIPT: 8,
      CHAT: 16,
      ALL: 32,
    },
  ],
  [
    'SessionState',
    {
      INACTIVE: 0,
      INITIALIZE: 1,
      STARTED: 2,
      PAUSED: 3,
      RESUMED: 4,
      STOPPED: 5,
    },
  ],
  ['StreamState', { INACTIVE: 0, ACTIVE: 1, INTERRUPTED: 2, TERMINATING: 3, TERMINATED: 4 }],
  [
    'EventType',
    {
      UNDEFINED: 0,
      FIRST_PACKET_TIMESTAMP: 1,
      ACTIVE_SPEAKER_CHANGE: 2,
      PARTICIPANT_JOIN: 3,
      PARTICIPANT_LEAVE: 4,
      SHARING_START: 5,
      SHARING_STOP: 6,
      MEDIA_CONNECTION_INTERRUPTED: 7,
      CONSUMER_ANSWERED: 8,
      CONSUMER_END: 9,
      USER_ANSWERED: 10,
      USER_END: 11,
      USER_HOLD: 12,
      USER_UNHOLD: 13,
    },
  ],
  [
    'MessageType',
    {
      UNDEFINED: 0,
      SIGNALING_HAND_SHAKE_REQ: 1,
      SIGNALING_HAND_SHAKE_RESP: 2,
      DATA_HAND_SHAKE_REQ: 3,
      DATA_HAND_SHAKE_RESP: 4,
      EVENT_SUBSCRIPTION: 5,
      EVENT_UPDATE: 6,
      CLIENT_READY_ACK: 7,
      STREAM_STATE_UPDATE: 8,
      SESSION_STATE_UPDATE: 9,
      SESSION_STATE_REQ: 10,
      SESSION_STATE_RESP: 11,
      KEEP_ALIVE_REQ: 12,
      KEEP_ALIVE_RESP: 13,
      MEDIA_DATA_AUDIO: 14,
      MEDIA_DATA_VIDEO: 15,
      MEDIA_DATA_SHARE: 16,
      MEDIA_DATA_TRANSCRIPT: 17,
      MEDIA_DATA_CHAT: 18,
    },
  ],
  [
    'StopReason',
    {
      UNDEFINED: 0,
      STOP_BC_HOST_TRIGGERED: 1,
      STOP_BC_USER_TRIGGERED: 2,
      STOP_BC_USER_LEFT: 3,
      STOP_BC_USER_EJECTED: 4,
      STOP_BC_APP_DISABLED_BY_HOST: 5,
      STOP_BC_MEETING_ENDED: 6,
      STOP_BC_STREAM_CANCELED: 7,
      STOP_BC_STREAM_REVOKED: 8,
      STOP_BC_ALL_APPS_DISABLED: 9,
      STOP_BC_INTERNAL_EXCEPTION: 10,
      STOP_BC_CONNECTION_TIMEOUT: 11,
      STOP_BC_MEETING_CONNECTION_INTERRUPTED: 12,
      STOP_BC_SIGNAL_CONNECTION_INTERRUPTED: 13,
      STOP_BC_DATA_CONNECTION_INTERRUPTED: 14,
      STOP_BC_SIGNAL_CONNECTION_CLOSED_ABNORMALLY: 15,
      STOP_BC_DATA_CONNECTION_CLOSED_ABNORMALLY: 16,
      STOP_BC_EXIT_SIGNAL: 17,
      STOP_BC_AUTHENTICATION_FAILURE: 18,
    },
  ],
];

const STATIC_METHODS = ['initialize', 'uninitialize'];
const INSTANCE_METHODS = [
  'join',
  'poll',
  'release',
  'uuid',
  'streamId',
  'enableAudio',
  'enableVideo',
  'enableTranscript',
  'setDeskshareParams',
  'setAudioParams',
  'setVideoParams',
  'onJoinConfirm',
  'onSessionUpdate',
  'onUserUpdate',
  'onDeskshareData',
  'onAudioData',
  'onVideoData',
  'onTranscriptData',
  'onLeave',
  'onEventEx',
  'subscribeEvent',
  'unsubscribeEvent',
];

const PLAIN = { writable: true, enumerable: true, configurable: true };

// index.js always loads build/Release; compare it only with the same build.
const defaultBuild =
  path.resolve(buildDir) === path.resolve(__dirname, '..', '..', 'build', 'Release');
const otherBuild = defaultBuild ? false : `the package entries load build/Release, not ${buildDir}`;

beforeEach(() => control.reset());

test('exports are the class, then the flat constants, then the enumerations', () => {
  assert.deepEqual(Object.keys(vlox), [
    'Client',
    ...FLAT.map(([name]) => name),
    ...ENUMS.map(([name]) => name),
  ]);
  for (const [name, value] of FLAT) {
    assert.deepEqual(Object.getOwnPropertyDescriptor(vlox, name), { value, ...PLAIN }, name);
  }
  for (const [name, members] of ENUMS) {
    assert.deepEqual(
      Object.getOwnPropertyDescriptor(vlox, name),
      { value: vlox[name], ...PLAIN },
      name,
    );
    assert.equal(Object.getPrototypeOf(vlox[name]), Object.prototype, name);
    // Entries, not deepEqual of objects: the member order counts.
    assert.deepEqual(Object.entries(vlox[name]), Object.entries(members), name);
    for (const member of Object.keys(members)) {
      assert.deepEqual(
        Object.getOwnPropertyDescriptor(vlox[name], member),
        { value: members[member], ...PLAIN },
        `${name}.${member}`,
      );
    }
  }
});

test('the class carries its two static and twenty-two instance methods in order', () => {
  const { Client } = vlox;
  assert.equal(typeof Client, 'function');
  assert.equal(Client.name, 'Client');
  const builtIn = ['length', 'name', 'arguments', 'caller', 'prototype'];
  assert.deepEqual(
    Object.getOwnPropertyNames(Client).filter((n) => !builtIn.includes(n)),
    STATIC_METHODS,
  );
  assert.deepEqual(
    Object.getOwnPropertyNames(Client.prototype).filter((n) => n !== 'constructor'),
    INSTANCE_METHODS,
  );
  assert.equal(Client.prototype.constructor, Client);
  const methods = [
    ...STATIC_METHODS.map((n) => [Client, n]),
    ...INSTANCE_METHODS.map((n) => [Client.prototype, n]),
  ];
  for (const [holder, name] of methods) {
    const descriptor = Object.getOwnPropertyDescriptor(holder, name);
    assert.equal(typeof descriptor.value, 'function', name);
    assert.deepEqual(
      { ...descriptor, value: null },
      { value: null, writable: false, enumerable: false, configurable: false },
      name,
    );
  }
  assert.equal('enableDeskshare' in Client.prototype, false);
  assert.equal('enableDeskshare' in Client, false);
  assert.deepEqual(Object.getOwnPropertySymbols(Client.prototype), []);
});

test('the package entry exports the module itself', { skip: otherBuild }, () => {
  const entry = require('../..');
  assert.equal(entry, vlox);
  assert.deepEqual(Object.keys(entry), Object.keys(vlox));
});

test('the ES module entry has the same named exports', { skip: otherBuild }, async () => {
  const esm = await import(pathToFileURL(path.join(__dirname, '..', '..', 'index.mjs')).href);
  assert.equal(esm.default, vlox);
  assert.deepEqual(
    Object.keys(esm)
      .filter((k) => k !== 'default')
      .sort(),
    Object.keys(vlox).sort(),
  );
  for (const name of Object.keys(vlox)) assert.equal(esm[name], vlox[name], name);
});

test('overwriting constants changes nothing in the module', () => {
  const saved = {
    audio: vlox.MEDIA_TYPE_AUDIO,
    video: vlox.MEDIA_TYPE_VIDEO,
    opus: vlox.AudioCodec.OPUS,
    sr48k: vlox.AudioSampleRate.SR_48K,
    mediaAudio: vlox.MediaDataType.AUDIO,
  };
  try {
    vlox.MEDIA_TYPE_AUDIO = 64;
    vlox.MEDIA_TYPE_VIDEO = 'video';
    vlox.AudioCodec.OPUS = 1;
    vlox.AudioSampleRate.SR_48K = 0;
    vlox.MediaDataType.AUDIO = 0;
    const { client } = newClient();
    assert.equal(client.enableAudio(true), true);
    assert.equal(client.setAudioParams({}), true); // the default codec is still OPUS at 48 kHz
    assert.equal(client.enableVideo(true), true);
    assert.deepEqual(
      control.calls('vlox_config').map((c) => [c.ints, c.audio.codec]),
      [
        [[1, 0], 4],
        [[1, 0], 4],
        [[3, 0], 4],
      ],
    );
  } finally {
    vlox.MEDIA_TYPE_AUDIO = saved.audio;
    vlox.MEDIA_TYPE_VIDEO = saved.video;
    vlox.AudioCodec.OPUS = saved.opus;
    vlox.AudioSampleRate.SR_48K = saved.sr48k;
    vlox.MediaDataType.AUDIO = saved.mediaAudio;
  }
});
