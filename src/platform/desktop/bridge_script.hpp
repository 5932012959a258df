#pragma once
// The script injected at document start into the top frame of the program's
// own pages: the bridge object and the link-click rule.

#include <string>

namespace brevane_lib::platform::desktop {

inline std::string bridge_script(const std::string& secret) {
    return R"JS((function () {
  if (window.__BREVANE__) return;
  var subscribers = [];
  var secret = )JS" +
           std::string("\"") + secret + "\"" + R"JS(;
  function invoke(cmd, args) {
    return fetch("/ipc/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Brevane-Secret": secret },
      body: JSON.stringify(args === undefined || args === null ? {} : args)
    }).then(function (r) {
      if (r.status !== 200) return r.text().then(function (t) { throw new Error(r.status + " " + t); });
      return r.json();
    }).then(function (a) {
      if (a.ok) return a.value;
      throw a.error;
    });
  }
  Object.defineProperty(window, "__BREVANE__", { configurable: false, writable: false, value: Object.freeze({
    shell: "desktop",
    secret: secret,
    invoke: invoke,
    subscribe: function (fn) {
      subscribers.push(fn);
      return function () { var i = subscribers.indexOf(fn); if (i >= 0) subscribers.splice(i, 1); };
    },
    dispatch: function (msg) {
      subscribers.slice().forEach(function (fn) { try { fn(msg); } catch (e) { console.error(e); } });
    }
  }) });
  // Links that open a new window (or are clicked with Ctrl or Shift) to
  // another origin by http, https, mailto or tel go to the system's handler.
  document.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    var url;
    try { url = new URL(a.href, location.href); } catch (err) { return; }
    if (url.origin === location.origin) return;
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();)JS";
}

}  // namespace brevane_lib::platform::desktop
