// Waiting for something that arrives through events: `notify()` is called on every arrival, and
// `until(find, timeout)` resolves with the first non-null result of `find()`, or null when the
// time is up.
export function arrivals() {
  let waiters = [];
  return {
    notify() {
      const woken = waiters;
      waiters = [];
      for (const w of woken) w();
    },
    async until(find, timeout) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const found = find();
        if (found !== null && found !== undefined) return found;
        const left = deadline - Date.now();
        if (left <= 0) return null;
        await new Promise((resolve) => {
          const t = setTimeout(resolve, left);
          waiters.push(() => {
            clearTimeout(t);
            resolve();
          });
        });
      }
    },
  };
}
