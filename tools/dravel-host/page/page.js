// A placeholder until the page proper: shows the state and every viewport's picture.
// POST requests carry Content-Type: application/json (the server refuses others).
async function show() {
  const state = await (await fetch('/api/state')).json();
  document.getElementById('status').textContent =
    `${state.module} (${state.width}), ${state.strokes} strokes, ${state.steps} steps`;
  const holder = document.getElementById('viewports');
  holder.textContent = '';
  for (const v of state.viewports) {
    const img = document.createElement('img');
    img.src = `/api/viewport/${v.index}.png?t=${Date.now()}`;
    img.alt = v.name;
    holder.appendChild(img);
  }
}
show();
