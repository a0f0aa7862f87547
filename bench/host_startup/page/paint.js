/* global document, requestAnimationFrame */
// Renders a little content, then signals "painted" through the title once the
// frame with that content has been presented (two animation frames later).
const root = document.getElementById('root');
for (let i = 0; i < 40; i++) {
  const card = document.createElement('div');
  card.className = 'card';
  card.textContent = `Card ${i + 1}: the same static page in both windows.`;
  root.appendChild(card);
}
requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    document.title = 'painted';
  }),
);
