// Notes say what is true now and leave when it no longer is; an error leaves once read. They sit
// at the foot of the panel, over none of the views; a refused press shows in the view it was
// made in, where the artist looks, and leaves on its own.

const NOTE_SECONDS = 8;       // a transient note leaves after this, or when clicked
const VIEW_NOTE_SECONDS = 4;

// kind: 'error' for a refusal, otherwise a plain note. transient: it leaves after a while or
// when clicked; otherwise it stays until cleared.
export function note(key, text, {transient = false, kind = ''} = {}) {
    const holder = document.getElementById('notes');
    let item = holder.querySelector(`[data-key="${key}"]`);
    if (!item) {
        item = document.createElement('div');
        item.className = 'note';
        item.dataset.key = key;
        item.title = 'Click to close';
        item.addEventListener('click', () => item.remove());
        holder.append(item);
    }
    item.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    item.classList.toggle('error', kind === 'error');
    item.textContent = text;
    clearTimeout(item.timer);
    if (transient) item.timer = setTimeout(() => item.remove(), NOTE_SECONDS * 1000);
}

export function clearNote(key) {
    const item = document.querySelector(`#notes [data-key="${key}"]`);
    if (item) item.remove();
}

export function setNote(key, text, options) {
    if (text) note(key, text, options);
    else clearNote(key);
}

// A note over the top of a view's picture; it takes no pointer input, so drawing goes on under
// it.
export function viewNote(holder, text) {
    let item = holder.querySelector('.view-note');
    if (!item) {
        item = document.createElement('div');
        item.className = 'view-note';
        item.setAttribute('role', 'alert');
        holder.append(item);
    }
    item.textContent = text;
    clearTimeout(item.timer);
    item.timer = setTimeout(() => item.remove(), VIEW_NOTE_SECONDS * 1000);
}

export function clearViewNotes() {
    for (const item of document.querySelectorAll('.view-note')) item.remove();
}
