// A page of another origin calls the bridge directly; the answer lands in the title.
window.webkit.messageHandlers.quorvane
  .postMessage(JSON.stringify({ cmd: 'app_info', args: {} }))
  .then((reply) => (document.title = 'foreign ' + reply))
  .catch((error) => (document.title = 'foreign rejected ' + error));
