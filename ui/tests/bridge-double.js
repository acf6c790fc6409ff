// A stand-in for the shell's bridge object, with the same two methods.
// `commands` answers each command (a value, a promise, or a throw for a
// rejection); the event commands keep real subscriptions so that `emit`
// reaches exactly the handlers subscribed at that moment. Self-contained, so
// the browser tests can send its source into a page.
export function makeBridgeDouble(commands) {
  const calls = [];
  const callbacks = new Map();
  const subscriptions = new Map();
  let nextCallback = 1;
  let nextEventId = 1;

  const events = {
    'plugin:event|listen': ({ event, handler }) => {
      const eventId = nextEventId++;
      subscriptions.set(eventId, { event, handler });
      return eventId;
    },
    'plugin:event|unlisten': ({ eventId }) => {
      subscriptions.delete(eventId);
      return null;
    },
  };

  const bridge = {
    invoke(command, args = {}, options) {
      // Arguments travel as JSON, as they do to the native side.
      const sent = JSON.parse(JSON.stringify(args));
      calls.push({ command, args: sent, options });
      const run = events[command] || commands[command];
      if (!run) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(run(sent));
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

  return {
    bridge,
    calls,
    callsOf: (command) => calls.filter((call) => call.command === command),
    subscriptionsOf: (event) => [...subscriptions.values()].filter((s) => s.event === event).length,
    emit(event, payload) {
      for (const [id, subscription] of subscriptions) {
        if (subscription.event === event) callbacks.get(subscription.handler)({ event, payload, id });
      }
    },
  };
}
