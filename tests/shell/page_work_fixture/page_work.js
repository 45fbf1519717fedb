// Drives the window through the page's own work, reporting each stage to the service: downloads,
// work in flight while the page leaves for another host (by script, then by a click the test
// makes), and mail and phone links. The page must stay the same document throughout.
function report(text) {
  return fetch("/api/report?" + encodeURIComponent(text));
}

function later(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

function download(href, name) {
  var link = document.createElement("a");
  link.href = href;
  if (name) link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
}

// Work the service takes seconds to answer: a fetch, a 4 MiB upload, an image and a frame.
function work() {
  var fetched = fetch("/api/slow").then(function (response) { return response.text(); })
    .then(function (text) { return "fetch:" + text; }, function (error) { return "fetch:" + error.message; });
  var uploaded = new Promise(function (resolve) {
    var request = new XMLHttpRequest();
    request.open("POST", "/api/upload");
    request.onload = function () { resolve("upload:" + request.status + ":" + request.responseText); };
    request.onerror = function () { resolve("upload:error"); };
    request.send(new Uint8Array(4 * 1024 * 1024));
  });
  var image = new Promise(function (resolve) {
    var element = new Image();
    element.onload = function () { resolve("image:load"); };
    element.onerror = function () { resolve("image:error"); };
    element.src = "https://frame.example/slow.png?" + Math.random();
  });
  var framed = new Promise(function (resolve) {
    var frame = document.createElement("iframe");
    var token = String(Math.random());
    window.addEventListener("message", function heard(event) {
      if (event.data !== token) return;
      window.removeEventListener("message", heard);
      resolve("frame:loaded");
    });
    setTimeout(function () { resolve("frame:missing"); }, 20000);
    frame.src = "https://frame.example/slow-frame#" + token;
    document.body.appendChild(frame);
  });
  return Promise.all([fetched, uploaded, image, framed]).then(function (results) {
    return results.join(",");
  });
}

async function run() {
  await report("api:" + typeof window.navigation + "," + ("NavigateEvent" in window));

  // One at a time: a download that starts as a navigation gives way to the next navigation.
  download("/api/files/report.txt");
  await later(2000);
  download(URL.createObjectURL(new Blob(["notes from the page\n"], { type: "text/plain" })), "notes.txt");
  await later(1000);
  download("data:application/octet-stream;base64,ZGF0YSBmcm9tIHRoZSBwYWdlCg==", "data.txt");
  await later(1000);
  download("/api/files/cut.bin");
  await later(2000);
  var frame = document.createElement("iframe");
  frame.src = "https://frame.example/attachment-frame";
  document.body.appendChild(frame);
  await later(3000);
  await report("downloads-started");

  var done = work();
  await later(500);
  location.href = "https://other.example/away";
  await report("script:" + await done);

  var link = document.createElement("a");
  link.href = "https://other.example/clicked";
  link.textContent = "leave";
  link.style.cssText = "position:fixed;inset:0;z-index:10;background:#3a6ea5;display:block";
  document.body.appendChild(link);
  done = work();
  await later(300);
  await report("click-now");
  await report("click:" + await done);
  link.remove();

  done = work();
  await later(300);
  location.href = "mailto:someone@example.org";
  await later(500);
  location.href = "tel:+15551234567";
  await report("mail:" + await done);
  await report("still-here");
}

run();
