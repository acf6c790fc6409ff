import { describe, expect, it } from 'vitest';
import { invoke, listen, openUrl, showOpenDialog } from '../../src/bridge/native.js';
import { deferred, installFakeBridge } from './fake-bridge.js';

describe('native wrappers', () => {
  it('invoke sends an empty object when given no arguments, and passes answers and errors on', async () => {
    const bridge = installFakeBridge({
      get_library: () => '{}',
      validate_path: () => {
        throw 'no access';
      },
    });
    await expect(invoke('get_library')).resolves.toBe('{}');
    await expect(invoke('validate_path', { path: '/x' })).rejects.toBe('no access');
    expect(bridge.calls.map((call) => call.args)).toEqual([{}, { path: '/x' }]);
  });

  it('rejects every call when the page runs without the bridge', async () => {
    await expect(invoke('get_library')).rejects.toThrow('bridge');
    await expect(listen('download-progress', () => {})).rejects.toThrow('bridge');
    await expect(openUrl('https://velnora.example')).rejects.toThrow('bridge');
  });

  it('listen resolves once subscribed, hears every later event, and nothing after its end', async () => {
    const bridge = installFakeBridge();
    const heard = [];
    const stop = await listen('download-progress', (message) => heard.push(message.payload));
    expect(bridge.callsOf('plugin:event|listen')[0].args).toEqual({
      event: 'download-progress',
      target: { kind: 'Any' },
      handler: expect.any(Number),
    });
    bridge.emit('download-progress', 1);
    bridge.emit('done_adding_product', 'other');
    bridge.emit('download-progress', 2);
    await stop();
    bridge.emit('download-progress', 3);
    expect(heard).toEqual([1, 2]);
    expect(bridge.callsOf('plugin:event|unlisten')[0].args).toEqual({ event: 'download-progress', eventId: 1 });
  });

  it('listen does not resolve before the native side answers', async () => {
    const answer = deferred();
    installFakeBridge();
    const real = window.__VELNORA_BRIDGE__.invoke;
    window.__VELNORA_BRIDGE__.invoke = (command, args) =>
      command === 'plugin:event|listen' ? answer.promise : real(command, args);
    let resolved = false;
    const pending = listen('done_adding_product', () => {}).then(() => (resolved = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(resolved).toBe(false);
    answer.resolve(7);
    await pending;
    expect(resolved).toBe(true);
  });

  it('openUrl with an address alone sends no program', async () => {
    const bridge = installFakeBridge();
    window.__VELNORA_BRIDGE__.invoke = (command, args) => {
      bridge.calls.push({ command, args });
      return Promise.resolve(null);
    };
    await expect(openUrl('https://velnora.example/shop')).resolves.toBeUndefined();
    await openUrl('https://velnora.example/eula', 'firefox');
    expect(bridge.calls[0]).toEqual({ command: 'plugin:shell|open', args: { path: 'https://velnora.example/shop' } });
    expect('with' in bridge.calls[0].args).toBe(false);
    expect(bridge.calls[1].args).toEqual({ path: 'https://velnora.example/eula', with: 'firefox' });
  });

  it('showOpenDialog sends the options frozen, so later changes have no effect', async () => {
    const seen = [];
    installFakeBridge({ 'plugin:dialog|open': (args) => (seen.push(args.options), '/home/user/Audio') });
    const options = { multiple: false, directory: true };
    await expect(showOpenDialog(options)).resolves.toBe('/home/user/Audio');
    expect(() => {
      'use strict';
      options.directory = false;
    }).toThrow(TypeError);
    expect(seen[0]).toEqual({ multiple: false, directory: true });
    await showOpenDialog();
    expect(seen[1]).toEqual({});
  });
});
