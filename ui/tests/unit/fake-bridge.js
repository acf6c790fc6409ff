// A stand-in for the shell's bridge object with the same two methods. Commands
// are answered by `handlers` (a value, a promise, or a throw for a rejection);
// the event commands keep real subscriptions so that `emit` reaches exactly
// the handlers subscribed at that moment.
export function installFakeBridge(handlers = {}) {
  const calls = [];
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEventId = 1;

  const bridge = {
    invoke(command, args, options) {
      calls.push({ command, args, options });
      if (command === 'plugin:event|listen') {
        const eventId = nextEventId++;
        subscriptions.set(eventId, { event: args.event, callback: args.handler });
        return Promise.resolve(eventId);
      }
      if (command === 'plugin:event|unlisten') {
        subscriptions.delete(args.eventId);
        return Promise.resolve(null);
      }
      const handler = handlers[command];
      if (!handler) return Promise.reject(`no handler for ${command}`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(callback) {
      const id = nextCallback++;
      callbacks.set(id, callback);
      return id;
    },
  };
  window.__VELNORA_BRIDGE__ = bridge;

  return {
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command),
    subscriptionsOf: (event) => [...subscriptions.values()].filter((s) => s.event === event).length,
    emit(event, payload) {
      for (const [id, subscription] of subscriptions) {
        if (subscription.event === event) callbacks.get(subscription.callback)({ event, payload, id });
      }
    },
  };
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
