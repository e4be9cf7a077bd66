// Added to the main window's page by tools/measure_home.sh, which puts the line
//   const HOME_TEXT = "<a character's name>";
// in front of it. Reports the moment the home page has painted that text: the wall-clock time
// (for the launch-to-home total) and the time since the page's navigation start.
(() => {
  const native = window.webkit.messageHandlers.quorvane;
  const log = (line) => native.postMessage(JSON.stringify({ cmd: 'test_log', args: { line } }));
  const shown = () => document.body !== null && document.body.textContent.includes(HOME_TEXT);

  let reported = false;
  const report = () => {
    if (reported) return;
    reported = true;
    // The frame that holds the text is drawn between this animation frame and the next task.
    requestAnimationFrame(() =>
      setTimeout(() => {
        const now = performance.now();
        log(`home-painted ${Math.round(performance.timeOrigin + now)} ${Math.round(now)}`);
      }, 0),
    );
  };
  if (shown()) return report();
  const observer = new MutationObserver(() => {
    if (!shown()) return;
    observer.disconnect();
    report();
  });
  observer.observe(document, { subtree: true, childList: true, characterData: true });
})();
