// Three frames of other hosts: one that loads and holds a frame of a third host, one that moves
// itself to the third host, one whose server redirects it to another host. Each frame's document
// reports its arrival by postMessage.
// The page then leaves for another host, once directly and once through a same-origin request
// that the service redirects, and finally shows it is still the page that was loaded.
var arrived = [];
var reported = false;

function leave() {
  if (reported) return;
  reported = true;
  location.href = "https://report.example/frames?arrived=" + arrived.sort().join(",");
  setTimeout(function () { location.href = "/auth/leave"; }, 1000);
  setTimeout(function () { location.href = "https://report.example/still-here"; }, 3000);
}

window.addEventListener("message", function (event) {
  arrived.push(event.data + "@" + new URL(event.origin).host);
  if (arrived.length === 4) leave();
});
setTimeout(leave, 8000);

["https://frame.example/embed", "https://frame.example/hop", "https://frame.example/bounce"].forEach(
  function (url) {
    var frame = document.createElement("iframe");
    frame.src = url;
    document.body.appendChild(frame);
  });
