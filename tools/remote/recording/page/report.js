(function(){
const D=JSON.parse(document.getElementById('data').textContent);
const LANE=22,AXIS=20,KEYS=14;
const plot=document.getElementById('plot'),cv=document.getElementById('canvas');
const ctx=cv.getContext('2d');const names=document.getElementById('names');
const H=AXIS+KEYS+LANE*D.lanes.length;
let v0=0,v1=Math.max(D.end,1000);
const start=Date.parse(D.start);
function clock(t){const ms=Math.round(t);const s=Math.floor(ms/1000);
 const p=n=>String(n).padStart(2,'0');
 return Math.floor(s/3600)+':'+p(Math.floor(s/60)%60)+':'+p(s%60);}
function hue(s){let h=0;for(let i=0;i<s.length;i++)h=(h*31+s.charCodeAt(i))>>>0;return h%360;}
const fails=[];
function draw(){
 const W=plot.clientWidth;cv.width=W;cv.height=H;cv.style.height=H+'px';
 const x=t=>(t-v0)/(v1-v0)*W;
 ctx.clearRect(0,0,W,H);ctx.font='11px sans-serif';ctx.textBaseline='middle';
 const span=v1-v0,steps=[1e3,5e3,1e4,3e4,6e4,3e5,6e5,18e5,36e5,72e5,144e5,432e5,864e5,6048e5];
 let step=steps.find(s=>span/s<=12)||2592e6;
 ctx.fillStyle='#444';
 for(let t=Math.ceil(v0/step)*step;t<=v1;t+=step){const X=x(t);
  ctx.fillRect(X,0,1,AXIS-4);ctx.fillText(clock(t),X+3,AXIS/2);}
 ctx.fillStyle='#1565c0';let lastPx=-1;
 for(let i=0;i<D.keys.length;i+=2){const X=Math.floor(x(D.keys[i]));
  if(X<0||X>W||X===lastPx)continue;lastPx=X;ctx.fillRect(X,AXIS,2,KEYS-2);}
 D.lanes.forEach((lane,li)=>{const y=AXIS+KEYS+li*LANE,seg=lane.seg;let px=-1;
  let lo=0,hi=seg.length/2-1;while(lo<hi){const m=(lo+hi+1)>>1;if(seg[2*m]<=v0)lo=m;else hi=m-1;}
  for(let k=lo;k<seg.length/2;k++){const a=seg[2*k],b=k+1<seg.length/2?seg[2*k+2]:D.end;
   if(a>v1)break;const X0=Math.max(0,x(a)),X1=Math.min(W,x(b));
   if(X1<=px)continue;const text=lane.texts[seg[2*k+1]];
   ctx.fillStyle=text==='Unknown'?'#eee':'hsl('+hue(text)+',55%,78%)';
   ctx.fillRect(X0,y+1,Math.max(1,X1-X0),LANE-2);px=Math.floor(X1);
   if(X1-X0>ctx.measureText(text).width+6){ctx.fillStyle='#222';ctx.fillText(text,X0+3,y+LANE/2);}}});
 fails.forEach(m=>{const X=x(m.t);m.el.style.display=X<0||X>W?'none':'block';
  m.el.style.left=X+'px';});
}
D.lanes.forEach(l=>{const d=document.createElement('div');d.textContent=l.name;names.appendChild(d);});
const topPad=document.getElementById('names-top');topPad.style.height=(AXIS+KEYS)+'px';
const detail=document.getElementById('detail');
for(let i=0;i<D.fails.length&&i<5000;i++){const f=D.fails[i];const el=document.createElement('div');
 el.className='fail-mark';el.style.height=H+'px';el.dataset.t=f[0];el.dataset.where=f[3];
 el.title=f[3]+' '+f[5];
 el.addEventListener('click',e=>{e.stopPropagation();detail.style.display='block';
  detail.innerHTML='';const add=(k,v)=>{const p=document.createElement('div');
   const b=document.createElement('b');b.textContent=k+': ';p.appendChild(b);
   p.appendChild(document.createTextNode(v));detail.appendChild(p);};
  add('Failed at',f[1]+' (run time '+clock(f[0])+', pass '+f[2]+')');add('Step',f[3]+': '+f[4]);
  add('Seen',f[5]);});
 plot.appendChild(el);fails.push({t:f[0],el:el});}
plot.addEventListener('wheel',e=>{e.preventDefault();const r=plot.getBoundingClientRect();
 const f=(e.clientX-r.left)/r.width,t=v0+f*(v1-v0),k=e.deltaY>0?1.25:0.8;
 const s=Math.min(Math.max((v1-v0)*k,2000),Math.max(D.end,1000));v0=Math.max(0,t-f*s);v1=v0+s;
 draw();},{passive:false});
let drag=null;plot.addEventListener('mousedown',e=>{drag={x:e.clientX,v0:v0,v1:v1};});
window.addEventListener('mouseup',()=>{drag=null;});
window.addEventListener('mousemove',e=>{if(!drag)return;const d=(e.clientX-drag.x)/plot.clientWidth*(drag.v1-drag.v0);
 v0=Math.max(0,drag.v0-d);v1=v0+(drag.v1-drag.v0);draw();});
plot.addEventListener('dblclick',()=>{v0=0;v1=Math.max(D.end,1000);draw();});
window.addEventListener('resize',draw);draw();
const fc=document.getElementById('fpm'),fx=fc.getContext('2d');const FW=fc.parentNode.clientWidth;
fc.width=FW;fc.height=80;let max=1;for(let i=1;i<D.fpm.length;i+=2)max=Math.max(max,D.fpm[i]);
fx.fillStyle='#2e7d32';const minutes=Math.max(1,Math.floor(D.end/6e4)+1),bw=FW/minutes;
for(let i=0;i<D.fpm.length;i+=2){const h=D.fpm[i+1]/max*76;fx.fillRect(D.fpm[i]*bw,80-h,Math.max(1,bw-1),h);}
document.getElementById('fpm-max').textContent=max;
// How long the page took from navigation to its first drawing, for the benchmark.
document.body.dataset.drawnMs=String(Math.round(performance.now()));
document.body.dataset.ready='yes';
})();
